#include "companion-check/watch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/platform/clock.h"
#include "tests/support/scratch.h"

namespace zel::check {
namespace {

// The changes a companion makes, each seen for what it is.
TEST(CompanionCheckWatch, TellsARenameFromAWriteInPlaceAndAClaimFromARemoval) {
  zel::testing::Scratch scratch;
  const std::string spool = scratch.at("spool");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  Watch watch = startWatch(spool, *monotonicNanoseconds());
#ifndef __linux__
  GTEST_SKIP() << "inotify is Linux's";
#endif
  ASSERT_TRUE(watch.timeline.inotify);
  zel::testing::writeFile(scratch.at("partial"), "{\"whole\":1}");
  ASSERT_EQ(rename(scratch.at("partial").c_str(), (spool + "/res-a.json").c_str()), 0);
  zel::testing::writeFile(spool + "/res-b.json", "{\"in place\":1}");
  zel::testing::writeFile(spool + "/evt-X-1.json", "one");
  zel::testing::writeFile(spool + "/other", "not followed");
  look(watch);
  ASSERT_EQ(rename((spool + "/evt-X-1.json").c_str(), scratch.at("claimed").c_str()), 0);
  ASSERT_EQ(unlink((spool + "/res-a.json").c_str()), 0);
  look(watch);
  endWatch(watch);

  const std::vector<Life>& lives = watch.timeline.lives;
  ASSERT_EQ(lives.size(), 3u);
  EXPECT_EQ(lives[0].name, "res-a.json");
  EXPECT_EQ(lives[0].arrival, Arrival::renamed);
  EXPECT_FALSE(lives[0].written);
  EXPECT_EQ(lives[0].bytes, "{\"whole\":1}");
  EXPECT_EQ(lives[0].mode, 0600u);
  EXPECT_EQ(lives[0].departure, Departure::removed);
  EXPECT_EQ(lives[1].name, "res-b.json");
  EXPECT_EQ(lives[1].arrival, Arrival::created);
  EXPECT_TRUE(lives[1].written);
  EXPECT_EQ(lives[1].bytes, "{\"in place\":1}");  // Read again once written.
  EXPECT_EQ(lives[1].departure, Departure::present);
  EXPECT_EQ(lives[2].name, "evt-X-1.json");
  EXPECT_EQ(lives[2].departure, Departure::renamed);
  EXPECT_FALSE(lives[2].bytes);  // Events are never read by the checker.
  EXPECT_LT(lives[2].departureOrder, lives[0].departureOrder);
}

// Where an answer was written before it was renamed into place: a private
// directory below the spool, made before the watch began or after it.
TEST(CompanionCheckWatch, KnowsWhereAFileRenamedIntoTheSpoolCameFrom) {
  zel::testing::Scratch scratch;
  const std::string spool = scratch.at("spool");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((spool + "/.before").c_str(), 0700), 0);
  Watch watch = startWatch(spool, *monotonicNanoseconds());
#ifndef __linux__
  GTEST_SKIP() << "inotify is Linux's";
#endif
  ASSERT_TRUE(watch.timeline.inotify);
  ASSERT_EQ(mkdir((spool + "/.after").c_str(), 0700), 0);
  look(watch);  // The new directory is watched from here on.
  zel::testing::writeFile(spool + "/.before/partial", "one");
  zel::testing::writeFile(spool + "/.after/answer-x1", "two");
  zel::testing::writeFile(spool + "/.in-spool.partial", "three");
  zel::testing::writeFile(scratch.at("outside"), "four");
  ASSERT_EQ(rename((spool + "/.before/partial").c_str(), (spool + "/res-a.json").c_str()), 0);
  ASSERT_EQ(rename((spool + "/.after/answer-x1").c_str(), (spool + "/res-b.json").c_str()), 0);
  ASSERT_EQ(rename((spool + "/.in-spool.partial").c_str(), (spool + "/res-c.json").c_str()), 0);
  ASSERT_EQ(rename(scratch.at("outside").c_str(), (spool + "/res-d.json").c_str()), 0);
  look(watch);
  endWatch(watch);

  const std::vector<Life>& lives = watch.timeline.lives;
  ASSERT_EQ(lives.size(), 4u);
  EXPECT_EQ(lives[0].renamedFrom, ".before/partial");
  EXPECT_EQ(lives[1].renamedFrom, ".after/answer-x1");
  EXPECT_EQ(lives[2].renamedFrom, ".in-spool.partial");
  EXPECT_EQ(lives[3].renamedFrom, "");  // From outside the spool's tree.
  EXPECT_EQ(lives[3].arrival, Arrival::renamed);
}

// What macOS gets: arrivals and departures with their times and order, the
// attributes and bytes of requests and responses, but not how they moved.
TEST(CompanionCheckWatch, ListingSeesWhatCameAndWentButNotHow) {
  zel::testing::Scratch scratch;
  const std::string spool = scratch.at("spool");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  Watch watch = startWatch(spool, *monotonicNanoseconds(), false);
  EXPECT_FALSE(watch.timeline.inotify);
  zel::testing::writeFile(spool + "/req-a.json", "request");
  ASSERT_EQ(chmod((spool + "/req-a.json").c_str(), 0644), 0);
  zel::testing::writeFile(spool + "/evt-X-1.json", "event");
  look(watch);
  ASSERT_EQ(unlink((spool + "/evt-X-1.json").c_str()), 0);
  ASSERT_EQ(unlink((spool + "/req-a.json").c_str()), 0);
  look(watch);
  endWatch(watch);

  const std::vector<Life>& lives = watch.timeline.lives;
  ASSERT_EQ(lives.size(), 2u);
  EXPECT_EQ(lives[0].name, "evt-X-1.json");  // Listed in name order.
  EXPECT_EQ(lives[1].name, "req-a.json");
  EXPECT_EQ(lives[1].arrival, Arrival::listed);
  EXPECT_EQ(lives[1].bytes, "request");
  EXPECT_EQ(lives[1].mode, 0644u);
  for (const Life& life : lives) {
    EXPECT_EQ(life.departure, Departure::unlisted);
    // Gone at one look: their order is not known.
    EXPECT_EQ(life.departureOrder, lives[0].departureOrder);
    EXPECT_GT(life.departureOrder, life.arrivalOrder);
  }
}

}  // namespace
}  // namespace zel::check
