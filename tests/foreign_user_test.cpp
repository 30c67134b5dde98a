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

namespace zel::testing {
namespace {

constexpr uid_t kOtherUser = 65534;

// Runs both verbs against `spool`, found through `attention`, where an
// answer to "t" already waits, and checks that a usable spool takes the event
// and the request and answers at once, and that any other is left alone. Both
// end quietly and drain their input either way.
void expectSpoolTakenOrLeftAlone(const std::string& spool, const std::string& attention,
                                 bool usable, const char* label) {
  const std::string payload = R"({"tool_use_id":"t"})";
  const Outcome event = runHook({{"event", "Stop"}, payload, {attention}});
  const Outcome permission = runHook({{"permission", "--wait", "5"}, payload, {attention}});
  expectQuiet(event, label);
  expectQuiet(permission, label);
  EXPECT_EQ(event.inputConsumed, static_cast<long>(payload.size())) << label;
  EXPECT_EQ(permission.inputConsumed, static_cast<long>(payload.size())) << label;
  if (usable) {
    EXPECT_EQ(permission.output, "answer") << label;
    EXPECT_EQ(listNames(spool),
              (std::vector<std::string>{"evt-Stop-t.json", "req-t.json", "res-t.json"}))
        << label;
  } else {
    EXPECT_EQ(permission.output, "") << label;
    EXPECT_EQ(listNames(spool), std::vector<std::string>{"res-t.json"}) << label;
  }
}

TEST(ForeignUser, SpoolMustBeTheUsersAndWritableOnlyByThem) {
  const struct {
    const char* label;
    mode_t mode;
    bool foreign;  // owned by another user
    bool usable;
  } cases[] = {
      {"0700 of the user", 0700, false, true},
      {"0755 of the user", 0755, false, true},
      {"group-writable", 0770, false, false},
      {"world-writable", 0777, false, false},
      {"sticky and world-writable", 01777, false, false},
      {"0700 of another user", 0700, true, false},
      {"0755 of another user", 0755, true, false},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(chmod(spool.c_str(), c.mode), 0);  // the umask does not apply
    // An answer is already waiting, so a usable spool answers at once.
    writeFile(spool + "/res-t.json", "answer");
    if (c.foreign && chown(spool.c_str(), otherUser(), otherUser()) != 0) {
      skipped = true;
      continue;
    }
    expectSpoolTakenOrLeftAlone(spool, attentionFor(spool), c.usable, c.label);
  }
  if (skipped) {
    GTEST_SKIP() << "rows that give the spool to another user need root";
  }
}

// The way to the spool: when anybody but the user or root could swap a
// directory above the spool, or a link that leads to it, for one of their
// own, the spool is refused whole. Each row builds the way under a private
// scratch directory; an answer waits in the spool, so a spool that is taken
// answers at once.
TEST(ForeignUser, NobodyElseMayChangeTheWayToTheSpool) {
  const struct {
    const char* label;
    std::vector<std::pair<std::string, mode_t>> directories;  // made in order
    std::vector<std::pair<std::string, std::string>> links;   // name, target
    std::string foreign;   // an entry given to another user, or empty
    std::string spool;     // where the spool is made
    std::string value;     // ZEL_ATTENTION_FILE, relative to the scratch directory
    std::string workFrom;  // the working directory for a relative value
    bool usable;
  } cases[] = {
      {"a directory above the spool that others may write",
       {{"shared", 0777}, {"shared/mine", 0700}},
       {},
       "",
       "shared/mine/att.hooks",
       "shared/mine/att.marker",
       "",
       false},
      {"a directory above the spool that is another user's",
       {{"theirs", 0755}},
       {},
       "theirs",
       "theirs/att.hooks",
       "theirs/att.marker",
       "",
       false},
      {"a link in a sticky directory, the link another user's",
       {{"sticky", 01777}, {"mine", 0700}},
       {{"sticky/way", "../mine"}},
       "sticky/way",
       "mine/att.hooks",
       "sticky/way/att.marker",
       "",
       false},
      {"the user's own link, its target under a directory others may write",
       {{"mine", 0700}, {"shared", 0777}, {"shared/sub", 0700}},
       {{"mine/way", "../shared/sub"}},
       "",
       "shared/sub/att.hooks",
       "mine/way/att.marker",
       "",
       false},
      {"a relative value from under a directory others may write",
       {{"shared", 0777}, {"shared/cwd", 0700}},
       {},
       "",
       "shared/cwd/att.hooks",
       "att.marker",
       "shared/cwd",
       false},
      {"a private directory in a sticky one",
       {{"sticky", 01777}, {"sticky/mine", 0700}},
       {},
       "",
       "sticky/mine/att.hooks",
       "sticky/mine/att.marker",
       "",
       true},
      {"the user's own link in a sticky directory, to a private one",
       {{"sticky", 01777}, {"mine", 0700}},
       {{"sticky/way", "../mine"}},
       "",
       "mine/att.hooks",
       "sticky/way/att.marker",
       "",
       true},
      {"a relative value from a private directory",
       {{"mine", 0700}},
       {},
       "",
       "mine/att.hooks",
       "att.marker",
       "mine",
       true},
  };
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving directories and links to another user needs root";
  }
  for (const auto& c : cases) {
    Scratch scratch;
    for (const auto& [name, mode] : c.directories) {
      ASSERT_EQ(mkdir(scratch.at(name).c_str(), 0700), 0) << c.label;
      ASSERT_EQ(chmod(scratch.at(name).c_str(), mode), 0) << c.label;
    }
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), scratch.at(name).c_str()), 0) << c.label;
    }
    const std::string spool = scratch.at(c.spool);
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0) << c.label;
    writeFile(spool + "/res-t.json", "answer");
    if (!c.foreign.empty()) {
      ASSERT_EQ(lchown(scratch.at(c.foreign).c_str(), otherUser(), otherUser()), 0) << c.label;
    }
    const std::string attention =
        "ZEL_ATTENTION_FILE=" + (c.workFrom.empty() ? scratch.at(c.value) : c.value);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    if (!c.workFrom.empty()) {
      // The child inherits the working directory.
      ASSERT_EQ(chdir(scratch.at(c.workFrom).c_str()), 0) << c.label;
    }
    expectSpoolTakenOrLeftAlone(spool, attention, c.usable, c.label);
    ASSERT_EQ(chdir(previous), 0);
  }
}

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
    bool asOtherUser;  // the program runs as uid 65534, which owns the spool
    bool relayed;
  } cases[] = {
      {"root runs, root's response", 0, false, true},
      {"root runs, another user's response", kOtherUser, false, false},
      {"another user runs, root's response", 0, true, true},
      {"another user runs, its own response", kOtherUser, true, true},
      {"another user runs, a third user's response", kOtherUser - 1, true, false},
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
      ASSERT_EQ(chown(spool.c_str(), kOtherUser, kOtherUser), 0);
      run.binary = copyBinaryInto(scratch);
      run.prefix = {*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const Outcome outcome = runHook(run);
    expectQuiet(outcome, c.label);
    EXPECT_EQ(outcome.output, c.relayed ? "answer" : "") << c.label;
    // The request went out either way: only the answer was refused.
    struct stat request {};
    ASSERT_EQ(stat((spool + "/req-r.json").c_str(), &request), 0) << c.label;
    EXPECT_EQ(request.st_uid, c.asOtherUser ? kOtherUser : 0u) << c.label;
  }
  if (skipped) {
    GTEST_SKIP() << "rows that run the program as uid 65534 need setpriv (util-linux)";
  }
}

}  // namespace
}  // namespace zel::testing
