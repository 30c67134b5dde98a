// Only the user, or root, speaks for the user: a spool directory or a
// response file of another user, or a spool that others may write into, is
// ignored, whichever verb runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/way_tree.h"

namespace zel::testing {
namespace {

// Runs both verbs against `spool`, found through `attention`, where an
// answer to "t" already waits when the spool is a directory, and checks
// that a usable spool takes the event and the request and answers at once,
// and that any other is left alone. Both end quietly and drain their input
// either way.
void expectSpoolTakenOrLeftAlone(const std::string& spool, const std::string& attention,
                                 bool usable, const char* label) {
  const std::string payload = R"({"tool_use_id":"t"})";
  const Outcome event = runHook({{"event", "Stop"}, payload, {attention}});
  const Outcome permission = runHook({{"permission", "--wait", "5"}, payload, {attention}});
  expectQuiet(event, label);
  expectQuiet(permission, label);
  EXPECT_EQ(event.inputConsumed, static_cast<long>(payload.size())) << label;
  EXPECT_EQ(permission.inputConsumed, static_cast<long>(payload.size())) << label;
  struct stat status {};
  const bool directory = stat(spool.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  if (usable) {
    EXPECT_EQ(permission.output, "answer") << label;
    EXPECT_EQ(listNames(spool),
              (std::vector<std::string>{"evt-Stop-t.json", "req-t.json", "res-t.json"}))
        << label;
  } else {
    EXPECT_EQ(permission.output, "") << label;
    if (directory) {
      EXPECT_EQ(listNames(spool), std::vector<std::string>{"res-t.json"}) << label;
    }
  }
}

// Each way of the shared table, run by the program itself: the spool must
// be the user's and writable only by them, and when anybody but the user
// or root could swap a directory above it, or a link that leads to it, for
// one of their own, the spool is refused whole.
class ForeignUserWays : public ::testing::TestWithParam<WayRow> {};

TEST_P(ForeignUserWays, OnlyAWayNobodyElseMayChangeIsTaken) {
  const WayRow& row = GetParam();
  WayTree tree;
  buildWayTree(tree);
  if (const std::string why = whyRowCannotRun(row, tree); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // The candidate below the tree, whichever working directory it is formed from.
  const std::string candidate = formedCandidate(row, tree);
  const std::string spool =
      row.workFrom.empty() ? candidate : tree.scratch.at(row.workFrom) + "/" + candidate;
  struct stat status {};
  if (stat(spool.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    // An answer is already waiting, so a usable spool answers at once.
    writeFile(spool + "/res-t.json", "answer");
  }
  // The child inherits the working directory.
  const WorkingDirectory from(row.workFrom.empty() ? "" : tree.scratch.at(row.workFrom));
  expectSpoolTakenOrLeftAlone(spool, "ZEL_ATTENTION_FILE=" + attentionValue(row, tree),
                              row.refusal == SpoolRefusal::none, row.label);
}

INSTANTIATE_TEST_SUITE_P(Ways, ForeignUserWays, ::testing::ValuesIn(wayRows()),
                         [](const auto& info) { return rowName(info.param); });

// A POSIX access control list that lets another user write shows in the
// group bits (they hold the list's mask), so the way is refused; a mask
// without write takes the right away again, and the way is taken.
TEST(ForeignUser, AnAccessControlListThatGrantsWriteAboveTheSpool) {
#if !defined(__linux__)
  GTEST_SKIP() << "POSIX access control lists are set with setfacl on Linux only";
#else
  const std::optional<std::string> setfacl = findOnPath("setfacl");
  ASSERT_TRUE(setfacl) << "setfacl (Debian package acl, installed by scripts/setup) is missing";
  const struct {
    const char* label;
    const char* mask;
    bool usable;
  } cases[] = {
      {"a user granted write through the mask", "m::rwx", false},
      {"a user granted write, the mask removing it", "m::rx", true},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    const std::string above = scratch.at("above");
    ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
    const std::string spool = above + "/att.hooks";
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    writeFile(spool + "/res-t.json", "answer");
    const std::string grant = "u:" + std::to_string(otherUser()) + ":rwx," + c.mask;
    // setfacl is a program of the machine the tests run on, never emulated
    // as the program under test may be. The scratch path holds no quotes.
    const std::string command = *setfacl + " -m '" + grant + "' '" + above + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.label << ": " << command;
    const Outcome permission =
        runHook({{"permission", "--wait", "5"}, R"({"tool_use_id":"t"})", {attentionFor(spool)}});
    expectQuiet(permission, c.label);
    EXPECT_EQ(permission.output, c.usable ? "answer" : "") << c.label;
  }
#endif
}

// Copies the program where another user may run it: the build tree may sit
// below a directory that only its owner can enter.
std::string copyBinaryInto(const Scratch& scratch) {
  std::string copy = scratch.at("zel-hook");
  writeFile(copy, readFile(hookBinary()).value_or(""));
  EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
  return copy;
}

TEST(ForeignUser, ResponseMustBeTheUsersOrRoots) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving responses to other users needs root";
  }
  const std::optional<std::string> setpriv = findOnPath("setpriv");
  const struct {
    const char* label;
    uid_t responseOwner;
    bool asOtherUser;  // the program runs as otherUser(), which owns the spool
    bool relayed;
  } cases[] = {
      {"root runs, root's response", 0, false, true},
      {"root runs, another user's response", otherUser(), false, false},
      {"another user runs, root's response", 0, true, true},
      {"another user runs, its own response", otherUser(), true, true},
      {"another user runs, a third user's response", otherUser() - 1, true, false},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    if (c.asOtherUser && !setpriv) {
      skipped = true;
      continue;
    }
    Scratch scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    writeFile(spool + "/res-r.json", "answer");
    // Readable by all, so that only its owner can make it refused.
    ASSERT_EQ(chmod((spool + "/res-r.json").c_str(), 0644), 0);
    ASSERT_EQ(chown((spool + "/res-r.json").c_str(), c.responseOwner, c.responseOwner), 0);
    zel::testing::Run run{
        {"permission", "--wait", "0.3"}, R"({"tool_use_id":"r"})", {attentionFor(spool)}};
    if (c.asOtherUser) {
      ASSERT_EQ(chown(spool.c_str(), otherUser(), otherUser()), 0);
      run.binary = copyBinaryInto(scratch);
      run.prefix = asOtherUser(*setpriv);
    }
    const Outcome outcome = runHook(run);
    expectQuiet(outcome, c.label);
    EXPECT_EQ(outcome.output, c.relayed ? "answer" : "") << c.label;
    // The request went out either way: only the answer was refused.
    struct stat request {};
    ASSERT_EQ(stat((spool + "/req-r.json").c_str(), &request), 0) << c.label;
    EXPECT_EQ(request.st_uid, c.asOtherUser ? otherUser() : 0u) << c.label;
  }
  if (skipped) {
    GTEST_SKIP() << "rows that run the program as another user need setpriv (util-linux)";
  }
}

// A response its group or others may write to could hold their bytes,
// written between the companion's rename and the hook's read: it is
// refused as another user's is, and polling goes on to the deadline. What
// others may only read is relayed.
TEST(ForeignUser, ResponseOthersMayWriteIsNotRelayed) {
  const struct {
    mode_t mode;
    bool relayed;
  } cases[] = {
      {0600, true},  {0400, true},  {0644, true},  {0664, false},
      {0620, false}, {0602, false}, {0666, false}, {0622, false},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
    writeFile(spool + "/res-r.json", "answer");
    ASSERT_EQ(chmod((spool + "/res-r.json").c_str(), c.mode), 0);
    const Outcome outcome =
        runHook({{"permission", "--wait", "0.3"}, R"({"tool_use_id":"r"})", {attentionFor(spool)}});
    const std::string label = "mode 0" + std::to_string((c.mode >> 6) & 7) +
                              std::to_string((c.mode >> 3) & 7) + std::to_string(c.mode & 7);
    expectQuiet(outcome, label);
    EXPECT_EQ(outcome.output, c.relayed ? "answer" : "") << label;
  }
}

}  // namespace
}  // namespace zel::testing
