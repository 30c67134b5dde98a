// Reading strace's log: the tracing tests pick the call to fail or to kill
// there by its name and its place, so a misread line puts the fault on
// another call.
#include <gtest/gtest.h>

#include "tests/support/trace.h"

namespace zel::testing {
namespace {

TEST(TraceLog, LineThreadAndCall) {
  const struct {
    std::string line;
    int thread;
    std::string call;
  } cases[] = {
      {"4242  openat(AT_FDCWD, \"/a\", O_RDONLY) = 3", 4242, "openat"},
      {"7 getpid()                          = 7", 7, "getpid"},
      {"[pid  4243] renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", 0) = 0", 4243, "renameat2"},
      {"[pid 12] linkat(AT_FDCWD, \"a\", AT_FDCWD, \"b\", 0) = 0", 12, "linkat"},
      {"fsync(3</s/.zel-hook-1-00000000.tmp>) = 0", -1, "fsync"},
      {"4242  +++ killed by SIGKILL +++", 4242, ""},
      {"4242  --- SIGCHLD {si_signo=SIGCHLD} ---", 4242, ""},
      {"4242  <... futex resumed>)              = ?", 4242, ""},
      {"4242  exit_group(0)                     = ?", 4242, "exit_group"},
      {"[pid 12 openat(AT_FDCWD) = 3", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loggedThread(c.line), c.thread) << c.line;
    EXPECT_EQ(loggedCall(c.line), c.call) << c.line;
  }
}

// Calls split around another thread's line are joined in their first
// line's place; a resumed line of a thread with no unfinished call stays.
TEST(TraceLog, JoinsCallsSplitByAnotherThread) {
  const std::string text =
      "10  fsync(3</s/.zel-hook-10-0000abcd.tmp> <unfinished ...>\n"
      "11  futex(0x7f, FUTEX_WAIT, 4294967295, NULL <unfinished ...>\n"
      "10  <... fsync resumed>)              = ?\n"
      "12  <... read resumed>\"x\", 1) = 1\n"
      "11  <... futex resumed>)              = ?\n"
      "11  +++ killed by SIGKILL +++\n"
      "10  +++ killed by SIGKILL +++\n";
  const std::vector<std::string> expected = {
      "10  fsync(3</s/.zel-hook-10-0000abcd.tmp>)              = ?",
      "11  futex(0x7f, FUTEX_WAIT, 4294967295, NULL)              = ?",
      "12  <... read resumed>\"x\", 1) = 1",
      "11  +++ killed by SIGKILL +++",
      "10  +++ killed by SIGKILL +++",
  };
  EXPECT_EQ(parseTraceLog(text), expected);
  EXPECT_EQ(parseTraceLog(""), std::vector<std::string>{});
  EXPECT_EQ(parseTraceLog("1  getpid() = 1"), std::vector<std::string>{"1  getpid() = 1"});
}

// The place of a call counts only the calls of its own name made by its
// own thread, as strace's "when=" does.
TEST(TraceLog, FindsACallByFamilyAndPlaceWithinItsThread) {
  const std::vector<std::string> log = parseTraceLog(
      "20  openat(AT_FDCWD, \"/etc/ld.so.cache\", O_RDONLY) = 3\n"
      "21  openat(AT_FDCWD, \"/proc/self/maps\", O_RDONLY) = 4\n"
      "20  open(\"/old\", O_RDONLY) = 5\n"
      "21  renameat(AT_FDCWD, \"/x\", AT_FDCWD, \"/y\") = 0\n"
      "20  openat(AT_FDCWD, \"/s/.zel-hook-20-1.tmp\", O_WRONLY <unfinished ...>\n"
      "21  openat(AT_FDCWD, \"/s/.zel-hook-other.tmp\", O_RDONLY) = 6\n"
      "20  <... openat resumed>|O_CREAT|O_EXCL, 0600) = 7\n"
      "20  write(7</s/.zel-hook-20-1.tmp>, \"{}\", 2) = 2\n"
      "20  renameat2(AT_FDCWD, \"/s/.zel-hook-20-1.tmp\", AT_FDCWD, \"/s/f\", 0) = 0\n"
      "[pid 22] linkat(AT_FDCWD, \"/s/.zel-hook-22-2.tmp\", AT_FDCWD, \"/s/r\", 0) = 0\n");
  const struct {
    std::string family;
    std::vector<std::string> needles;
    std::optional<std::string> name;
    int ordinal;
  } cases[] = {
      {"open", {".zel-hook-20-1", "O_CREAT"}, "openat", 2},
      {"open", {".zel-hook-other"}, "openat", 2},
      {"open", {"/old"}, "open", 1},
      {"open", {"O_TRUNC"}, std::nullopt, 0},
      {"openat", {".zel-hook-20-1"}, "openat", 2},
      {"rename", {".zel-hook-"}, "renameat2", 1},
      {"rename", {"/x"}, "renameat", 1},
      {"link", {".zel-hook-"}, "linkat", 1},
      {"unlink", {".zel-hook-"}, std::nullopt, 0},
      {"write", {".zel-hook-20-1"}, "write", 1},
      {"fsync", {"/s/"}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const std::optional<CallSite> site = findCall(log, c.family, c.needles);
    ASSERT_EQ(site.has_value(), c.name.has_value()) << c.family << " " << c.needles.front();
    if (site) {
      EXPECT_EQ(site->name, *c.name) << c.family;
      EXPECT_EQ(site->ordinal, c.ordinal) << c.family << " " << c.needles.front();
    }
  }
  // Back from a place to its line, within the thread that starts the log.
  EXPECT_EQ(callAt(log, {"openat", 2}),
            "20  openat(AT_FDCWD, \"/s/.zel-hook-20-1.tmp\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 7");
  EXPECT_EQ(callAt(log, {"write", 1}), "20  write(7</s/.zel-hook-20-1.tmp>, \"{}\", 2) = 2");
  EXPECT_EQ(callAt(log, {"openat", 3}), std::nullopt);
  EXPECT_EQ(callAt(log, {"renameat", 1}), std::nullopt);  // thread 21's
  EXPECT_EQ(callAt({}, {"write", 1}), std::nullopt);
}

TEST(TraceLog, FamiliesNameEveryFormOfACall) {
  EXPECT_EQ(callFamily("rename"), (std::vector<std::string>{"rename", "renameat", "renameat2"}));
  EXPECT_EQ(callFamily("link"), (std::vector<std::string>{"link", "linkat"}));
  EXPECT_EQ(callFamily("unlink"), (std::vector<std::string>{"unlink", "unlinkat"}));
  EXPECT_EQ(callFamily("write"), (std::vector<std::string>{"write", "writev"}));
  EXPECT_EQ(callFamily("fsync"), std::vector<std::string>{"fsync"});
}

}  // namespace
}  // namespace zel::testing
