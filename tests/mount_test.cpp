// A file system that a user mounted reports whatever owners and modes its
// mounter chooses. Where such a mount of another user's lies on the way to
// the spool (the spool itself, or a directory above it), the hook publishes
// nothing into it and relays no answer from it, however trustworthy its
// entries look; the doctor names the mount. The user's own mount, or root's,
// serves as any other.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fuse.h>
#include <sys/mount.h>
#endif

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/fuse.h"
#include "tests/support/places.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

void makeOwnedDirectory(const std::string& path, uid_t owner) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

TEST(Mount, AnotherUsersMountOnTheWayIsRefusedTheUsersOwnServes) {
  const uid_t other = otherUser();
  const struct {
    const char* label;
    uid_t mounter;
    const char* mountedAt;  // Where the mount is, below the scratch directory.
    const char* spool;      // The spool in the backing directory, as the mount shows it.
    bool usable;
  } cases[] = {
      {"the spool is another user's mount", other, "att.hooks", "", false},
      {"a directory on the way is another user's mount", other, "way", "att.hooks", false},
      {"the spool is root's mount", 0, "att.hooks", "", true},
      {"a directory on the way is root's mount", 0, "way", "att.hooks", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
    // The backing directory holds a forged answer to "t"; the mount shows
    // it, and everything else, as the user's own with mode 0700.
    const std::string backing = scratch.at("backing");
    makeOwnedDirectory(backing, c.mounter);
    std::string spoolInBacking = backing;
    if (*c.spool != '\0') {
      spoolInBacking += "/" + std::string(c.spool);
      makeOwnedDirectory(spoolInBacking, c.mounter);
    }
    writeFile(spoolInBacking + "/res-t.json", "forged");
    ASSERT_EQ(chown((spoolInBacking + "/res-t.json").c_str(), c.mounter, c.mounter), 0);
    makeOwnedDirectory(scratch.at(c.mountedAt), c.mounter);
    const std::string why = mountBindfs(backing, scratch.at(c.mountedAt), c.mounter, geteuid());
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    struct stat shown {};
    ASSERT_EQ(stat(scratch.at(c.mountedAt).c_str(), &shown), 0);
    ASSERT_EQ(shown.st_uid, geteuid()) << "the mount shows itself as the user's";

    // Through the mount on the way, the spool is way/att.hooks.
    const std::vector<std::string> environment = {"ZEL_ATTENTION_FILE=" +
                                                  scratch.at(*c.spool != '\0' ? "way/att" : "att")};
    const std::string payload = R"({"tool_use_id":"t"})";
    const Outcome event = runHook({{"event", "Stop"}, payload, environment});
    const Outcome permission = runHook({{"permission", "--wait", "5"}, payload, environment});
    expectQuiet(event, c.label);
    expectQuiet(permission, c.label);
    if (c.usable) {
      EXPECT_EQ(permission.output, "forged");
      EXPECT_EQ(listNames(spoolInBacking),
                (std::vector<std::string>{"evt-Stop-t.json", "req-t.json", "res-t.json"}));
    } else {
      EXPECT_EQ(permission.output, "");
      EXPECT_EQ(listNames(spoolInBacking), std::vector<std::string>{"res-t.json"});
    }

    zel::testing::Run doctor{{"--json", "event", "Stop"}, payload, environment};
    doctor.binary = builtDoctor();
    doctor.timeoutSeconds = 30;
    const Outcome report = runHook(doctor);
    const nlohmann::json parsed = nlohmann::json::parse(report.output, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << report.output;
    EXPECT_EQ(parsed["relays"], c.usable);
    bool named = false;
    for (const nlohmann::json& finding : parsed["findings"]) {
      if (finding["code"] == "mount-foreign") {
        named = true;
        EXPECT_EQ(finding["path"], scratch.at(c.mountedAt));
      }
    }
    EXPECT_EQ(named, !c.usable);
    unmountBindfsBelow(scratch.path());
  }
}

// Returns the doctor's findings for `environment` as code to path, run
// with a timeout; fails the running test when it does not end quietly.
std::vector<std::pair<std::string, std::string>> doctorFindings(
    const std::vector<std::string>& environment, const char* label) {
  zel::testing::Run doctor{{"--json", "event", "Stop"}, R"({"tool_use_id":"t"})", environment};
  doctor.binary = builtDoctor();
  doctor.timeoutSeconds = 20;
  const Outcome report = runHook(doctor);
  EXPECT_FALSE(report.timedOut) << label;
  const nlohmann::json parsed = nlohmann::json::parse(report.output, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << label << ": " << report.output;
  std::vector<std::pair<std::string, std::string>> findings;
  if (!parsed.is_discarded()) {
    EXPECT_EQ(parsed["relays"], false) << label;
    for (const nlohmann::json& finding : parsed["findings"]) {
      findings.emplace_back(finding.value("code", ""), finding.value("path", ""));
    }
  }
  return findings;
}

// A FUSE daemon of another user's that never answers: the hook and the
// doctor decide on the mount from what the kernel holds and ask the daemon
// nothing, so it cannot hold them (a call waiting on it outlives even
// SIGKILL). Without allow_other the mount is closed to the user, and the
// doctor still names it rather than calling the way missing.
TEST(Mount, ADaemonThatNeverAnswersHoldsNeitherTheHookNorTheDoctor) {
  const struct {
    const char* label;
    const char* mountedAt;  // below the scratch directory
    const char* attention;  // below the scratch directory
    bool allowOther;
  } cases[] = {
      {"the spool is the stalling mount", "att.hooks", "att", true},
      {"a directory on the way is the stalling mount", "way", "way/att", true},
      {"without allow_other, on the way", "way", "way/att", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(scratch.at(c.mountedAt).c_str(), 0700), 0);
    StallingMount mount;
    // The daemon lets go by itself after 60 s, so that a program caught in
    // it (as the hook was before) ends and the test reports it.
    const std::string why =
        mountStalling(scratch.at(c.mountedAt), otherUser(), c.allowOther, 60, mount);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    const std::vector<std::string> environment = {"ZEL_ATTENTION_FILE=" + scratch.at(c.attention)};
    const std::string payload = R"({"tool_use_id":"t"})";
    zel::testing::Run event{{"event", "Stop"}, payload, environment};
    zel::testing::Run permission{{"permission", "--wait", "1"}, payload, environment};
    event.timeoutSeconds = permission.timeoutSeconds = 20;
    const Outcome eventOutcome = runHook(event);
    const Outcome permissionOutcome = runHook(permission);
    expectQuiet(eventOutcome, c.label);
    expectQuiet(permissionOutcome, c.label);
    EXPECT_EQ(permissionOutcome.output, "");
    const auto findings = doctorFindings(environment, c.label);
    EXPECT_NE(
        std::find(findings.begin(), findings.end(),
                  std::pair<std::string, std::string>{"mount-foreign", scratch.at(c.mountedAt)}),
        findings.end());
    for (const auto& [code, path] : findings) {
      EXPECT_NE(code, "way-missing") << path;
    }
    EXPECT_EQ(unmountStalling(mount), std::vector<uint32_t>{})
        << "the daemon was asked (opcodes listed)";
  }
}

// Runs `command` through the shell quietly; returns its exit status.
[[maybe_unused]] int shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds a line to /etc/fstab for as long as it lives, holding a lock so
// that no other test process edits it at once, and puts the file back after.
class FstabLine {
 public:
  explicit FstabLine(const std::string& line) {
    lock_ = open("/tmp/zel-hook-tests-fstab.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_TRUE(lock_ >= 0 && flock(lock_, LOCK_EX) == 0);
    before_ = readFile("/etc/fstab");
    std::string text = before_.value_or("");
    if (!text.empty() && text.back() != '\n') {
      text += '\n';
    }
    writeFile("/etc/fstab", text + line + "\n");
    EXPECT_EQ(chmod("/etc/fstab", 0644), 0);
  }
  ~FstabLine() {
    if (before_) {
      writeFile("/etc/fstab", *before_);
    } else {
      unlink("/etc/fstab");
    }
    close(lock_);
  }
  FstabLine(const FstabLine&) = delete;
  FstabLine& operator=(const FstabLine&) = delete;

 private:
  int lock_ = -1;
  std::optional<std::string> before_;
};

// An fstab line with "user" lets any user mount a disk image of their own
// on a mount point the administrator chose. Its file system is on a block
// device (a loop device), yet its content is whatever that user put on the
// image: owners and modes that look like the user's, and answers. Who
// mounted it is in libmount's utab; such a mount on the way is refused,
// while the same image mounted by root without the line serves.
TEST(Mount, ADiskImageAnotherUserMountedThroughFstabIsRefused) {
#if !defined(__linux__)
  GTEST_SKIP() << "fstab and loop devices are Linux's";
#else
  if (geteuid() != 0) {
    GTEST_SKIP() << "editing /etc/fstab and making loop devices needs root";
  }
  const std::optional<std::string> setpriv = findOnPath("setpriv");
  const std::optional<std::string> mkfs = findOnPath("mkfs.ext4");
  const std::optional<std::string> mountProgram = findOnPath("mount");
  if (!setpriv || !mkfs || !mountProgram) {
    GTEST_SKIP() << "setpriv, mount (util-linux) or mkfs.ext4 (e2fsprogs) is missing";
  }
  struct stat program {};
  if (stat(mountProgram->c_str(), &program) != 0 || (program.st_mode & S_ISUID) == 0) {
    GTEST_SKIP() << *mountProgram << " is not set-user-id root: users cannot mount here";
  }
  const struct {
    const char* label;
    bool byOtherUser;
    bool usable;
  } cases[] = {
      {"another user mounted it through the fstab line", true, false},
      {"root mounted it, no fstab line", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string image = scratch.at("disk.img");
    const std::string point = scratch.at("usb");
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    ASSERT_EQ(shell("truncate -s 8M '" + image + "' && " + *mkfs + " -q -F '" + image + "'"), 0);
    // What the other user prepares on the image: a spool that looks like
    // the user's own, private, holding an answer.
    ASSERT_EQ(shell(*mountProgram + " -o loop '" + image + "' '" + point + "'"), 0)
        << "loop devices are missing here";
    ASSERT_EQ(mkdir((point + "/att.hooks").c_str(), 0700), 0);
    writeFile(point + "/att.hooks/res-t.json", "forged");
    ASSERT_EQ(umount2(point.c_str(), 0), 0);
    ASSERT_EQ(chown(image.c_str(), otherUser(), otherUser()), 0);

    std::optional<FstabLine> line;
    if (c.byOtherUser) {
      line.emplace(image + " " + point + " ext4 loop,user,noauto,nosuid,nodev 0 0");
      ASSERT_EQ(shell(*setpriv + " --reuid=" + std::to_string(otherUser()) +
                      " --regid=" + std::to_string(otherUser()) + " --clear-groups " +
                      *mountProgram + " '" + point + "'"),
                0)
          << "the other user could not mount the fstab line";
    } else {
      ASSERT_EQ(shell(*mountProgram + " -o loop '" + image + "' '" + point + "'"), 0);
    }
    const std::vector<std::string> environment = {"ZEL_ATTENTION_FILE=" + point + "/att"};
    const std::string payload = R"({"tool_use_id":"t"})";
    const Outcome permission = runHook({{"permission", "--wait", "2"}, payload, environment});
    expectQuiet(permission, c.label);
    EXPECT_EQ(permission.output, c.usable ? "forged" : "");
    if (!c.usable) {
      EXPECT_EQ(listNames(point + "/att.hooks"), std::vector<std::string>{"res-t.json"})
          << "the request went to the other user's image";
      const auto findings = doctorFindings(environment, c.label);
      EXPECT_NE(std::find(findings.begin(), findings.end(),
                          std::pair<std::string, std::string>{"mount-foreign", point}),
                findings.end());
    }
    EXPECT_EQ(shell("umount '" + point + "'"), 0);
  }
#endif
}

// mountinfo gives a FUSE mount's user_id= in the numbers of the namespace
// that mounted it. In a user namespace whose map is not the identity, the
// same number may be another user: there a FUSE mount of anybody but root
// is refused. Here the hook runs as 65534 inside a namespace that maps it
// onto root, beside a FUSE mount that uid 65534 made and that shows its
// entries as root's: the numbers agree, the users do not.
TEST(Mount, AFuseMountsUserIsNotTakenAcrossAUserNamespace) {
  const std::optional<std::string> unshare = findOnPath("unshare");
  if (!unshare) {
    GTEST_SKIP() << "unshare (util-linux) is missing";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting as another user and mapping root in a namespace needs root";
  }
  const uid_t other = otherUser();
  Scratch scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
  const std::string backing = scratch.at("backing");
  makeOwnedDirectory(backing, other);
  makeOwnedDirectory(backing + "/att.hooks", other);
  writeFile(backing + "/att.hooks/res-t.json", "forged");
  ASSERT_EQ(chown((backing + "/att.hooks/res-t.json").c_str(), other, other), 0);
  makeOwnedDirectory(scratch.at("way"), other);
  // The mount shows every entry as the user's own (root, outside the
  // namespace), as in AnotherUsersMountOnTheWayIsRefusedTheUsersOwnServes.
  const std::string why = mountBindfs(backing, scratch.at("way"), other, geteuid());
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  zel::testing::Run permission{{"permission", "--wait", "2"},
                               R"({"tool_use_id":"t"})",
                               {"ZEL_ATTENTION_FILE=" + scratch.at("way/att")}};
  const std::string uid = std::to_string(other);
  permission.prefix = {*unshare, "--user", "--map-user=" + uid, "--map-group=" + uid};
  const Outcome outcome = runHook(permission);
  expectQuiet(outcome);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(listNames(backing + "/att.hooks"), std::vector<std::string>{"res-t.json"});
  unmountBindfsBelow(scratch.path());
}

}  // namespace
}  // namespace zel::testing
