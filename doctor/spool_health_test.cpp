#include "doctor/spool_health.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/relay/response.h"
#include "tests/support/scratch.h"

namespace zel::doctor {
namespace {

using testing::otherUser;
using testing::Scratch;
using testing::writeFile;

// The time the tests look from: now, so that entries left with the time of
// their creation are about 0 s old.
const int64_t kNow = time(nullptr);

// Sets the modification time of `path` (not following a link) to `age`
// seconds before kNow.
void age(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{kNow - seconds, 0}, {kNow - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<Code> codesOf(const Report& report) {
  std::vector<Code> codes;
  for (const Finding& finding : report.findings) {
    codes.push_back(finding.code);
  }
  return codes;
}

const Finding* find(const Report& report, Code code) {
  for (const Finding& finding : report.findings) {
    if (finding.code == code) {
      return &finding;
    }
  }
  return nullptr;
}

// One spool holding every kind of entry the health report tells apart.
TEST(SpoolHealth, SortsEveryEntryAsTheHookTakesIt) {
  Scratch scratch;
  const std::string spool = scratch.at("att.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  const auto at = [&](const std::string& name) { return spool + "/" + name; };
  // Waiting items: two events, three requests of which two are stale, and
  // two entries at counted names that are not regular files.
  writeFile(at("evt-A-1.json"), "{}");
  writeFile(at("evt-B-2.json"), "{}");
  writeFile(at("req-fresh.json"), "{}");
  age(at("req-fresh.json"), 599);
  writeFile(at("req-old.json"), "{}");
  age(at("req-old.json"), 601);
  writeFile(at("req-older.json"), "{}");
  age(at("req-older.json"), 7200);
  ASSERT_EQ(mkdir(at("evt-dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", at("req-link.json").c_str()), 0);
  // Responses: two the hook would relay, a link, a FIFO, one over the cap
  // and one others may write.
  writeFile(at("res-a.json"), "allow");
  age(at("res-a.json"), 30);
  writeFile(at("res-b.json"), "deny");
  age(at("res-b.json"), 90);
  ASSERT_EQ(symlink("res-a.json", at("res-link.json").c_str()), 0);
  ASSERT_EQ(mkfifo(at("res-fifo.json").c_str(), 0600), 0);
  {
    const int large = open(at("res-large.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(large, 0);
    ASSERT_EQ(ftruncate(large, responseCap + 1), 0);
    close(large);
  }
  writeFile(at("res-open.json"), "allow");
  ASSERT_EQ(chmod(at("res-open.json").c_str(), 0666), 0);
  // Temporary files: one left long ago, one a hook may still write.
  writeFile(at(".zel-hook-12-0badcafe.tmp"), "");
  age(at(".zel-hook-12-0badcafe.tmp"), 3600);
  writeFile(at(".zel-hook-13-00000000.tmp"), "");
  age(at(".zel-hook-13-00000000.tmp"), 5);
  // Names the hook does not use are left alone.
  writeFile(at("notes.txt"), "");
  writeFile(at("res-x"), "");
  writeFile(at(".companion.partial"), "");
  writeFile(at("dropped"), "3");

  const std::map<std::string, std::string> before = testing::snapshot(spool);
  const SpoolScan scan = scanSpool(spool, kNow);
  EXPECT_EQ(testing::snapshot(spool), before);
  ASSERT_TRUE(scan.listing.opened);
  EXPECT_EQ(scan.listing.error, 0);
  EXPECT_EQ(scan.listing.counted, 7);
  EXPECT_EQ(scan.events, 3);
  EXPECT_EQ(scan.requests, 4);
  EXPECT_EQ(scan.staleRequests.count, 2);
  EXPECT_EQ(scan.staleRequests.oldest, "req-older.json");
  EXPECT_EQ(scan.staleRequests.oldestAge, 7200);
  EXPECT_EQ(scan.irregularEntries.count, 2);
  // a and b stray past the grace (their requests are gone); the one others
  // may write answers nothing, as the hook ignores it.
  EXPECT_EQ(scan.strayResponses.count, 2);
  EXPECT_EQ(scan.strayResponses.oldest, "res-b.json");
  EXPECT_EQ(scan.freshStrayResponses.count, 0);
  EXPECT_EQ(scan.unansweredRequests.count, 1);
  EXPECT_EQ(scan.unansweredRequests.oldest, "req-fresh.json");
  EXPECT_EQ(scan.irregularResponses.count, 2);
  EXPECT_EQ(scan.largeResponses.count, 1);
  EXPECT_EQ(scan.writableResponses.count, 1);
  EXPECT_EQ(scan.writableResponses.oldest, "res-open.json");
  EXPECT_EQ(scan.foreignResponses.count, 0);
  EXPECT_EQ(scan.oldTemporaries.count, 1);
  EXPECT_EQ(scan.oldTemporaries.oldest, ".zel-hook-12-0badcafe.tmp");
  EXPECT_EQ(scan.freshTemporaries.count, 1);

  Report report;
  reportSpoolHealth(scan, readDroppedCounter(spool), spool, report);
  EXPECT_EQ(
      codesOf(report),
      (std::vector<Code>{Code::spoolWaiting, Code::itemsDropped, Code::requestStale,
                         Code::requestsUnanswered, Code::responseStray, Code::responseNotRegular,
                         Code::responseTooLarge, Code::responseWritable, Code::temporaryLeft,
                         Code::temporaryFresh, Code::entryNotRegular}));
  const Finding* stale = find(report, Code::requestStale);
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(stale->count, 2);
  EXPECT_EQ(stale->path, at("req-older.json"));
  EXPECT_EQ(stale->ageSeconds, 7200);
  EXPECT_NE(stale->message.find("2 h old"), std::string::npos) << stale->message;
  EXPECT_EQ(find(report, Code::itemsDropped)->count, 3);
  EXPECT_EQ(find(report, Code::spoolWaiting)->count, 7);
}

// A round trip in its grace is no alarm; what is wrong is, each at its
// level: a response kept long beside its request, one without its request,
// events nobody claims, requests nobody answers or that no hook waits for.
TEST(SpoolHealth, AlarmsOnlyForWhatIsWrong) {
  const struct {
    std::string label;
    std::vector<std::pair<std::string, int64_t>> entries;  // name and age in seconds
    std::vector<Code> codes;                               // after spool-waiting
    std::optional<int64_t> age;                            // of the last finding
  } cases[] = {
      {"a round trip inside its grace",
       {{"req-t.json", 1}, {"res-t.json", 1}},
       {Code::responseAnswered},
       1},
      {"a round trip past the grace, cleaned up soon",
       {{"req-t.json", 30}, {"res-t.json", 20}},
       {Code::responseAnswered},
       20},
      {"a response kept beside its request",
       {{"req-t.json", 200}, {"res-t.json", 61}},
       {Code::responseKept},
       61},
      {"a second request answered",
       {{"req-t.json", 3}, {"req-t-2.json", 1}, {"res-t-2.json", 0}},
       {Code::requestsUnanswered, Code::responseAnswered},
       0},
      {"a response without its request, in the grace",
       {{"res-t.json", 5}},
       {Code::responseStrayFresh},
       5},
      {"a response without its request, past the grace",
       {{"res-t.json", 6}},
       {Code::responseStray},
       6},
      {"a response beside a request no hook waits for",
       {{"req-t.json", 700}, {"res-t.json", 3}},
       {Code::requestStale, Code::responseAnswered},
       3},
      {"unanswered requests",
       {{"req-a.json", 40}, {"req-b.json", 2}},
       {Code::requestsUnanswered},
       40},
      {"an event just published", {{"evt-Stop-a.json", 2}}, {}, std::nullopt},
      {"events nobody claims",
       {{"evt-Stop-a.json", 11}, {"evt-Stop-b.json", 300}},
       {Code::eventsUnclaimed},
       300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    for (const auto& [name, seconds] : c.entries) {
      writeFile(scratch.at(name), "{}");
      age(scratch.at(name), seconds);
    }
    Report report;
    reportSpoolHealth(scanSpool(scratch.path(), kNow), readDroppedCounter(scratch.path()),
                      scratch.path(), report);
    std::vector<Code> codes = codesOf(report);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], Code::spoolWaiting);
    codes.erase(codes.begin());
    EXPECT_EQ(codes, c.codes);
    if (c.age) {
      EXPECT_EQ(report.findings.back().ageSeconds, c.age);
    }
  }
  // The normal middle of a round trip raises nothing above a note.
  Scratch scratch;
  writeFile(scratch.at("req-t.json"), "{}");
  writeFile(scratch.at("res-t.json"), "allow");
  Report report;
  reportSpoolHealth(scanSpool(scratch.path(), kNow), readDroppedCounter(scratch.path()),
                    scratch.path(), report);
  for (const Finding& finding : report.findings) {
    EXPECT_EQ(codeInfo(finding.code).level, Level::note) << codeInfo(finding.code).name;
  }
}

TEST(SpoolHealth, TheQuotaAsTheHookCountsIt) {
  const struct {
    int events;
    int requests;
    Code code;
  } cases[] = {
      {0, 0, Code::spoolWaiting},  {600, 300, Code::spoolWaiting}, {600, 301, Code::quotaNear},
      {600, 400, Code::quotaNear}, {600, 401, Code::quotaFull},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    testing::fillDirectory(scratch.path(), "evt-", c.events);
    testing::fillDirectory(scratch.path(), "req-", c.requests);
    testing::fillDirectory(scratch.path(), "res-", 50);  // not counted
    const SpoolScan scan = scanSpool(scratch.path(), kNow);
    Report report;
    reportSpoolHealth(scan, readDroppedCounter(scratch.path()), scratch.path(), report);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].code, c.code) << c.events << " + " << c.requests;
    // The hook's own decision agrees.
    EXPECT_EQ(spoolOverQuota(scratch.path()), c.code == Code::quotaFull);
    EXPECT_EQ(dropsNewItems(scan), c.code == Code::quotaFull);
  }
}

// The counter as the hook reads it: each reason it would start again has
// its own finding.
TEST(SpoolHealth, TheDroppedCounter) {
  Scratch scratch;
  const std::string counter = scratch.at("dropped");
  const auto counterCode = [&]() -> std::optional<Code> {
    Report report;
    reportSpoolHealth(scanSpool(scratch.path(), kNow), readDroppedCounter(scratch.path()),
                      scratch.path(), report);
    if (report.findings.size() < 2) {
      return std::nullopt;
    }
    return report.findings[1].code;
  };
  EXPECT_EQ(counterCode(), std::nullopt);  // no counter: nothing was dropped
  writeFile(counter, "0");
  EXPECT_EQ(counterCode(), Code::droppedCounter);
  writeFile(counter, "12\n");
  EXPECT_EQ(counterCode(), Code::itemsDropped);
  writeFile(counter, "twelve");
  EXPECT_EQ(counterCode(), Code::droppedUnreadable);
  writeFile(counter, std::string(65, '1'));
  EXPECT_EQ(counterCode(), Code::droppedUnreadable);
  ASSERT_EQ(unlink(counter.c_str()), 0);
  ASSERT_EQ(mkfifo(counter.c_str(), 0600), 0);
  EXPECT_EQ(counterCode(), Code::droppedUnreadable);
  ASSERT_EQ(unlink(counter.c_str()), 0);
  writeFile(counter, "12");
  if (chown(counter.c_str(), otherUser(), otherUser()) != 0) {
    GTEST_SKIP() << "giving the counter to another user needs root";
  }
  EXPECT_EQ(counterCode(), Code::droppedForeign);
}

TEST(SpoolHealth, AnotherUsersResponse) {
  Scratch scratch;
  writeFile(scratch.at("res-t.json"), "allow");
  if (chown(scratch.at("res-t.json").c_str(), otherUser(), otherUser()) != 0) {
    GTEST_SKIP() << "giving a response to another user needs root";
  }
  const SpoolScan scan = scanSpool(scratch.path(), kNow);
  EXPECT_EQ(scan.foreignResponses.count, 1);
  EXPECT_EQ(scan.strayResponses.count + scan.freshStrayResponses.count, 0);
}

TEST(SpoolHealth, AListingThatFails) {
  Scratch scratch;
  const SpoolScan scan = scanSpool(scratch.at("missing"), kNow);
  EXPECT_FALSE(scan.listing.opened);
  EXPECT_EQ(scan.listing.error, ENOENT);
  EXPECT_FALSE(dropsNewItems(scan));
  Report report;
  reportSpoolHealth(scan, readDroppedCounter(scratch.at("missing")), scratch.at("missing"), report);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].code, Code::spoolUnlistable);
}

// A listing that fails part of the way is counted as far as it got, as the
// hook counts it: past the quota the hook drops, and the doctor says so.
TEST(SpoolHealth, AListingThatFailsPartOfTheWay) {
  const struct {
    int64_t counted;
    Code quota;
  } cases[] = {{3, Code::spoolWaiting}, {spoolQuota + 1, Code::quotaFull}};
  Scratch scratch;
  for (const auto& c : cases) {
    SpoolScan scan;
    scan.listing = {true, EIO, c.counted};
    scan.events = c.counted;
    EXPECT_EQ(dropsNewItems(scan), overQuota(c.counted)) << c.counted;
    Report report;
    reportSpoolHealth(scan, readDroppedCounter(scratch.path()), scratch.path(), report);
    EXPECT_EQ(codesOf(report), (std::vector<Code>{Code::spoolUnlistable, c.quota})) << c.counted;
    EXPECT_EQ(find(report, c.quota)->count, c.counted);
  }
}

// What the hook's look at the presence file found, told as one finding:
// its code, and what it names.
TEST(SpoolHealth, PresenceIsOneFinding) {
  const std::string spool = "/s/att.hooks";
  const struct {
    const char* what;
    PresenceLook look;
    Code code;
    bool pid;              // The holder's process id is given.
    const char* mentions;  // Text the message or the advice holds.
  } cases[] = {
      {"held",
       {Presence::held, PresenceRefusal::none, 0, 0, S_IFREG | 0600, 4242},
       Code::companionRunning,
       true,
       "process 4242"},
      {"held, holder unknown",
       {Presence::held, PresenceRefusal::none, 0, 0, S_IFREG | 0600, 0},
       Code::companionRunning,
       false,
       "cannot be told"},
      {"nobody holds it",
       {Presence::notHeld, PresenceRefusal::none, 0, 0, S_IFREG | 0600, 0},
       Code::companionNotRunning,
       false,
       "returns at once"},
      {"no file",
       {Presence::undeclared, PresenceRefusal::missing, ENOENT, 0, 0, 0},
       Code::companionUndeclared,
       false,
       "declares no presence"},
      {"open refused",
       {Presence::undeclared, PresenceRefusal::missing, EACCES, 0, 0, 0},
       Code::presenceRefused,
       false,
       "cannot be looked at"},
      {"a link",
       {Presence::undeclared, PresenceRefusal::symbolicLink, ELOOP, 0, 0, 0},
       Code::presenceRefused,
       false,
       "symbolic link"},
      {"a directory",
       {Presence::undeclared, PresenceRefusal::notRegular, 0, 0, S_IFDIR | 0700, 0},
       Code::presenceRefused,
       false,
       "a directory"},
      {"another user's",
       {Presence::undeclared, PresenceRefusal::foreignOwner, 0, 501, S_IFREG | 0600, 0},
       Code::presenceRefused,
       false,
       "uid 501"},
      {"writable by its group",
       {Presence::undeclared, PresenceRefusal::writableByOthers, 0, 0, S_IFREG | 0620, 0},
       Code::presenceRefused,
       false,
       "chmod go-w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Report report;
    reportPresence(c.look, spool, report);
    ASSERT_EQ(report.findings.size(), 1u);
    const Finding& finding = report.findings[0];
    EXPECT_EQ(finding.code, c.code);
    EXPECT_EQ(finding.pid.has_value(), c.pid);
    if (c.pid) {
      EXPECT_EQ(*finding.pid, c.look.holder);
    }
    const std::string text = finding.message + " " + adviceText(finding);
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
    if (c.code != Code::companionUndeclared) {
      EXPECT_EQ(finding.path, spool + "/alive");
    }
  }
}

}  // namespace
}  // namespace zel::doctor
