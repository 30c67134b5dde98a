#include "tests/support/fuse.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {

namespace {

constexpr const char* fuseConf = "/etc/fuse.conf";
constexpr const char* fuseDevice = "/dev/fuse";

// What the machine had before the first mount, to put back.
struct Machine {
  bool prepared = false;
  int lock = -1;
  std::optional<std::string> fuseConfText;  // Absent: there was no /etc/fuse.conf.
  mode_t deviceMode = 0;
  std::vector<std::string> mounts;
};

Machine& machine() {
  static Machine state;
  return state;
}

void restoreMachine() {
  Machine& state = machine();
  if (!state.prepared) {
    return;
  }
  if (state.fuseConfText) {
    writeFile(fuseConf, *state.fuseConfText);
    chmod(fuseConf, 0644);
  } else {
    unlink(fuseConf);
  }
  chmod(fuseDevice, state.deviceMode & 07777);
  close(state.lock);
  state.lock = -1;
  state.prepared = false;
}

#if defined(__linux__)

void unmountAllAtExit() {
  Machine& state = machine();
  for (const std::string& target : state.mounts) {
    umount2(target.c_str(), MNT_DETACH);
  }
  state.mounts.clear();
  restoreMachine();
}

// Returns empty text once the machine lets users mount with allow_other.
std::string prepareMachine() {
  Machine& state = machine();
  if (state.prepared) {
    return "";
  }
  struct stat device {};
  if (stat(fuseDevice, &device) != 0) {
    return "/dev/fuse is missing";
  }
  state.lock = open("/tmp/zel-hook-tests-fuse.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state.lock < 0 || flock(state.lock, LOCK_EX) != 0) {
    return "cannot take the lock that keeps test processes from sharing /etc/fuse.conf";
  }
  state.fuseConfText = readFile(fuseConf);
  state.deviceMode = device.st_mode;
  state.prepared = true;
  static bool registered = false;
  if (!registered) {
    registered = atexit(unmountAllAtExit) == 0;
  }
  writeFile(fuseConf, state.fuseConfText.value_or("") + "\nuser_allow_other\n");
  // fusermount reads it as the user who mounts.
  if (chmod(fuseConf, 0644) != 0 || chmod(fuseDevice, 0666) != 0) {
    return "cannot open /dev/fuse to every user";
  }
  return "";
}

// Runs `arguments` with standard output and error closed; returns its exit
// status, or -1.
int runQuietly(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child < 0) {
    return -1;
  }
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace

std::string mountBindfs(const std::string& source, const std::string& target, uid_t mounter,
                        uid_t shownOwner) {
#if !defined(__linux__)
  (void)source;
  (void)target;
  (void)mounter;
  (void)shownOwner;
  return "bindfs mounts are made on Linux only";
#else
  if (geteuid() != 0) {
    return "mounting as another user, and opening /dev/fuse to users, needs root";
  }
  const std::optional<std::string> bindfs = findOnPath("bindfs");
  const std::optional<std::string> setpriv = findOnPath("setpriv");
  if (!bindfs || !findOnPath("fusermount")) {
    return "bindfs or fusermount is not installed (scripts/setup installs bindfs)";
  }
  if (!setpriv) {
    return "setpriv is not installed";
  }
  if (std::string why = prepareMachine(); !why.empty()) {
    return why;
  }
  const std::string owner = std::to_string(shownOwner);
  const std::string user = std::to_string(mounter);
  const int status = runQuietly({*setpriv, "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                 *bindfs, "-o", "allow_other", "--force-user=" + owner,
                                 "--force-group=" + owner, "--perms=u=rwx:go=", source, target});
  if (status != 0) {
    if (machine().mounts.empty()) {
      restoreMachine();
    }
    return "bindfs could not mount (exit " + std::to_string(status) + ")";
  }
  machine().mounts.push_back(target);
  return "";
#endif
}

void unmountBindfsBelow(const std::string& directory) {
  Machine& state = machine();
  std::vector<std::string> kept;
  for (const std::string& target : state.mounts) {
    if (target == directory || target.starts_with(directory + "/")) {
#if defined(__linux__)
      EXPECT_EQ(umount2(target.c_str(), MNT_DETACH), 0) << target;
#endif
    } else {
      kept.push_back(target);
    }
  }
  state.mounts = std::move(kept);
  if (state.mounts.empty()) {
    restoreMachine();
  }
}

}  // namespace zel::testing
