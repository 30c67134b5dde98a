/*
 * Checks the spool quota against a scratch directory: which entries the listing counts and where
 * it stops, how counter text is parsed, how the dropped counter is read and raised, and how
 * dropIfOverQuota joins the count to the counter. Each test builds its own entries and then checks
 * both the results and what is left on disk.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "hook/spool/spool.h"
#include "tests/support/scratch.h"

namespace zel {
namespace {

using testing::fillDirectory;
using testing::readFile;
using testing::Scratch;
using testing::writeFile;

// Counting goes by name alone. The five files, the directory and the link with an event or request
// prefix make 7. Names that differ in case, separator or prefix position, and temporary names, are
// not counted.
TEST(SpoolFileCount, CountsOnlyEventAndRequestNames) {
  Scratch scratch;
  for (const char* name : {"evt-", "req-", "evt-a.json", "req-b.json", "req-x"}) {
    writeFile(scratch.at(name), "");
  }
  ASSERT_EQ(mkdir(scratch.at("req-dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", scratch.at("evt-link").c_str()), 0);
  for (const char* name : {"EVT-a.json", "Req-b", "res-a.json", "dropped", ".zel-hook-1-0a.tmp",
                           "xevt-a", "evt", "req_a", "evt\xCC\x81-a"}) {
    writeFile(scratch.at(name), "");
  }
  EXPECT_EQ(spoolFileCount(scratch.path()), 7);
  // A path that cannot be listed, whether missing or a regular file, counts 0.
  EXPECT_EQ(spoolFileCount(scratch.at("missing")), 0);
  EXPECT_EQ(spoolFileCount(scratch.at("evt-a.json")), 0);  // not a directory
}

// The count stops once it passes stopAfter, so it can read one entry beyond it. With 50 entries, a
// bound of 10 gives 11 and a bound of 49 gives 50. A bound of 50 is never passed, so it gives the
// full 50.
TEST(SpoolFileCount, StopsAfterPassingTheBound) {
  Scratch scratch;
  fillDirectory(scratch.path(), "evt-", 50);
  EXPECT_EQ(spoolFileCount(scratch.path()), 50);
  EXPECT_EQ(spoolFileCount(scratch.path(), 10), 11);
  EXPECT_EQ(spoolFileCount(scratch.path(), 49), 50);
  EXPECT_EQ(spoolFileCount(scratch.path(), 50), 50);
}

// The listing both programs count with: every entry reaches the visitor,
// the count stops as the hook's does, and a failure keeps its error.
TEST(ListSpool, HandsOnEveryEntryAndCountsAsTheHookCounts) {
  Scratch scratch;
  fillDirectory(scratch.path(), "evt-", 5);
  // More entries than one read of the listing returns.
  fillDirectory(scratch.path(), "res-", 400);
  // The visitor gets every entry, including "." and ".." and uncounted res- names. With the two
  // dot entries removed and the rest sorted, it must match the directory's own listing, while only
  // the 5 evt- names are counted.
  std::vector<std::string> seen;
  const SpoolListing whole =
      listSpool(scratch.path(), INT64_MAX, [&](int listing, const dirent& entry) {
        EXPECT_GE(listing, 0);
        seen.emplace_back(entry.d_name);
      });
  EXPECT_TRUE(whole.opened);
  EXPECT_EQ(whole.error, 0);
  EXPECT_EQ(whole.counted, 5);
  std::erase_if(seen, [](const std::string& name) { return name == "." || name == ".."; });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, testing::listNames(scratch.path()));
  // With a bound of 2 the listing stops at 3 counted, and stopping is not an error.
  const SpoolListing stopped = listSpool(scratch.path(), 2);
  EXPECT_EQ(stopped.counted, 3);
  EXPECT_EQ(stopped.error, 0);
  // A directory that cannot be opened reports opened as false, keeps the open's ENOENT and counts
  // nothing.
  const SpoolListing missing = listSpool(scratch.at("missing"), INT64_MAX);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(missing.counted, 0);
}

// The link is not followed: the same directory counts 3 by its own path and 0 through the link.
TEST(SpoolFileCount, RefusesALinkToADirectory) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at("real").c_str(), 0700), 0);
  fillDirectory(scratch.at("real"), "req-", 3);
  ASSERT_EQ(symlink("real", scratch.at("link").c_str()), 0);
  EXPECT_EQ(spoolFileCount(scratch.at("real")), 3);
  EXPECT_EQ(spoolFileCount(scratch.at("link")), 0);
}

// Surrounding blanks, one sign, leading zeros and both 64-bit limits are accepted. One past either
// limit, hex, inner space, a decimal point, a doubled or lone sign, empty or blank text, an
// embedded NUL and the other non-ASCII texts give absent.
TEST(ParseCounter, Syntax) {
  const struct {
    std::string text;
    std::optional<int64_t> value;
  } cases[] = {
      {"41\n", 41},
      {"  +7  ", 7},
      {"-3", -3},
      {"007", 7},
      {"\xE2\x80\xA8\t12\xC2\x85\xE3\x80\x80", 12},  // U+2028, tab, U+0085, U+3000
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0x1F", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"1.0", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {"\xFF"
       "5",
       std::nullopt},
      {"5\xC3", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
      {"\xE2\x80\x8B"
       "5",
       std::nullopt},  // ZERO WIDTH SPACE is a format character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseCounter(c.text), c.value) << ::testing::PrintToString(c.text);
  }
}

// A missing counter, a malformed one, or one over droppedCounterCap starts again at 0 and becomes
// 1. 62 spaces and "99" make exactly 64 bytes, which are still read, so the result is 100.
// INT64_MAX stays as it is.
TEST(BumpDroppedCounter, RaisesTheStoredValue) {
  Scratch scratch;
  const struct {
    std::optional<std::string> stored;
    std::string expected;
  } cases[] = {
      {std::nullopt, "1"},
      {"41\n", "42"},
      {" +7 ", "8"},
      {"-3", "-2"},
      {"-1", "0"},
      {"007", "8"},
      {"abc", "1"},
      {std::string(65, '1'), "1"},
      {std::string(62, ' ') + "99", "100"},  // 64 bytes is still read
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775806", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    // Removing the counter first keeps each case from starting at the last case's result.
    unlink(scratch.at("dropped").c_str());
    if (c.stored) {
      writeFile(scratch.at("dropped"), *c.stored);
    }
    bumpDroppedCounter(scratch.path());
    EXPECT_EQ(readFile(scratch.at("dropped")), c.expected)
        << ::testing::PrintToString(c.stored.value_or("(none)"));
  }
  // Only the counter is left, so bumping leaves no temporary file behind.
  EXPECT_EQ(testing::listNames(scratch.path()), std::vector<std::string>{"dropped"});
}

// Why a counter starts again from 0, as the bump reads it.
TEST(ReadDroppedCounter, SaysWhyTheCounterStartsAgain) {
  Scratch scratch;
  const std::string counter = scratch.at("dropped");
  const auto check = [&](const char* what, FileRefusal refusal, std::optional<int64_t> value) {
    const CounterReading reading = readDroppedCounter(scratch.path());
    EXPECT_EQ(reading.read.refusal, refusal) << what;
    EXPECT_EQ(reading.value, value) << what;
  };
  check("missing", FileRefusal::missing, std::nullopt);
  writeFile(counter, "17");
  check("a number", FileRefusal::none, 17);
  writeFile(counter, "seventeen");
  // Malformed text is still read without refusal; only its value is absent.
  check("malformed", FileRefusal::none, std::nullopt);
  // droppedCounterCap + 1 is 65 bytes, which is over the cap.
  writeFile(counter, std::string(droppedCounterCap + 1, '1'));
  check("too long", FileRefusal::overCap, std::nullopt);
  ASSERT_EQ(unlink(counter.c_str()), 0);
  ASSERT_EQ(mkdir(counter.c_str(), 0700), 0);
  check("a directory", FileRefusal::notRegular, std::nullopt);
  ASSERT_EQ(rmdir(counter.c_str()), 0);
  writeFile(scratch.at("target"), "5");
  ASSERT_EQ(symlink("target", counter.c_str()), 0);
  check("a link", FileRefusal::symbolicLink, std::nullopt);
  ASSERT_EQ(unlink(counter.c_str()), 0);
  writeFile(counter, "5");
  // Giving the file to another user needs root; without it the test is skipped here, after the
  // other checks.
  if (chown(counter.c_str(), testing::otherUser(), testing::otherUser()) != 0) {
    GTEST_SKIP() << "giving the counter to another user needs root";
  }
  check("another user's", FileRefusal::foreignOwner, std::nullopt);
  // None of it was changed by reading.
  EXPECT_EQ(readFile(counter), "5");
}

// The link is refused, so the counter starts again from 0. The new file replaces the name rather
// than writing through the link: the name becomes a regular file holding 1, and the target keeps
// 50.
TEST(BumpDroppedCounter, ReplacesALinkAndLeavesItsTarget) {
  Scratch scratch;
  writeFile(scratch.at("target"), "50");
  ASSERT_EQ(symlink("target", scratch.at("dropped").c_str()), 0);
  bumpDroppedCounter(scratch.path());
  struct stat status {};
  ASSERT_EQ(lstat(scratch.at("dropped").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(readFile(scratch.at("dropped")), "1");
  EXPECT_EQ(readFile(scratch.at("target")), "50");
}

// 600 event and 400 request names make 1000 counted, and the 50 res- names add none. 1000 is not
// more than spoolQuota, so nothing drops. One more request name makes 1001, which is over.
TEST(DropIfOverQuota, ThousandPassesThousandAndOneDrops) {
  Scratch scratch;
  fillDirectory(scratch.path(), "evt-", 600);
  fillDirectory(scratch.path(), "req-", 400);
  fillDirectory(scratch.path(), "res-", 50);
  EXPECT_FALSE(spoolOverQuota(scratch.path()));
  EXPECT_FALSE(dropIfOverQuota(scratch.path()));
  EXPECT_EQ(readFile(scratch.at("dropped")), std::nullopt);
  writeFile(scratch.at("req-extra"), "");
  // Deciding alone changes nothing.
  EXPECT_TRUE(spoolOverQuota(scratch.path()));
  EXPECT_EQ(readFile(scratch.at("dropped")), std::nullopt);
  EXPECT_TRUE(dropIfOverQuota(scratch.path()));
  // Each drop bumps the counter, so two drops leave "2".
  EXPECT_TRUE(dropIfOverQuota(scratch.path()));
  EXPECT_EQ(readFile(scratch.at("dropped")), "2");
}

}  // namespace
}  // namespace zel
