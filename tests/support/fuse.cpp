/*
 * Prepares a Linux machine for user FUSE mounts and makes two kinds of test mounts: bindfs mounts
 * run as another user, and a stalling FUSE file system served by a forked daemon. The process-wide
 * Machine record holds what the first bindfs mount changed (the /etc/fuse.conf text and the
 * /dev/fuse mode), the lock that keeps other test processes out, and every bindfs target.
 * mountBindfs calls prepareMachine before it mounts. unmountBindfsBelow and the exit handler
 * unmount targets and call restoreMachine once none is left. mountStalling and unmountStalling
 * share nothing with Machine and pass a StallingMount between them.
 */
#include "tests/support/fuse.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  // True from the moment prepareMachine takes the lock until restoreMachine has put everything
  // back.
  bool prepared = false;
  // Descriptor of the flock lock file, held for as long as the machine stays prepared, so a second
  // test process blocks until this one restores.
  int lock = -1;
  std::optional<std::string> fuseConfText;  // Absent: there was no /etc/fuse.conf.
  mode_t deviceMode = 0;
  // Targets of successful bindfs mounts, in mount order; when it empties, the machine is restored.
  std::vector<std::string> mounts;
};

// A function-local static is built on first use, which comes before prepareMachine registers its
// atexit handler, so that handler runs before the record is destroyed.
Machine& machine() {
  static Machine state;
  return state;
}

// Does nothing unless prepared, so it can be called whenever the mount list is empty, even when
// nothing was ever mounted.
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
  // st_mode also holds the file-type bits, and chmod takes only the permission bits.
  chmod(fuseDevice, state.deviceMode & 07777);
  // Closing the descriptor drops the flock and lets a waiting test process prepare in turn.
  close(state.lock);
  state.lock = -1;
  state.prepared = false;
}

#if defined(__linux__)

// Registered with atexit; MNT_DETACH lets each unmount succeed even while something still uses the
// mount.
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
  // Reached only on the first call, or again after a restore.
  struct stat device {};
  if (stat(fuseDevice, &device) != 0) {
    return "/dev/fuse is missing";
  }
  state.lock = open("/tmp/zel-hook-tests-fuse.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_EX blocks until any other process holding the lock restores or exits.
  if (state.lock < 0 || flock(state.lock, LOCK_EX) != 0) {
    return "cannot take the lock that keeps test processes from sharing /etc/fuse.conf";
  }
  state.fuseConfText = readFile(fuseConf);
  state.deviceMode = device.st_mode;
  // Marked prepared before anything is changed, so restoreMachine also undoes a preparation that
  // stops halfway.
  state.prepared = true;
  // The static flag keeps the handler from being registered twice when the machine is prepared
  // again after a restore.
  static bool registered = false;
  if (!registered) {
    registered = atexit(unmountAllAtExit) == 0;
  }
  // The old text is kept and the setting is appended on a line of its own; without a file, the new
  // text is just the setting.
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
    // The child's standard input, output and error all go to /dev/null.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // execv does not search PATH, so the first argument must be a full path, as findOnPath
    // returns.
    execv(argv[0], argv.data());
    // Reached only when exec fails; the parent then sees exit status 127.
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
  // Root is needed for setpriv to switch to `mounter` and for changing /etc/fuse.conf and
  // /dev/fuse.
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
  // Runs before every mount, but does work only on the first one after a restore.
  if (std::string why = prepareMachine(); !why.empty()) {
    return why;
  }
  const std::string owner = std::to_string(shownOwner);
  const std::string user = std::to_string(mounter);
  // setpriv drops to `mounter`'s user id and the group of the same number, with no supplementary
  // groups, then runs bindfs.
  const int status = runQuietly({*setpriv, "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                 *bindfs, "-o", "allow_other", "--force-user=" + owner,
                                 "--force-group=" + owner, "--perms=u=rwx:go=", source, target});
  if (status != 0) {
    // The machine is put back only when no earlier mount still needs it.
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
    // The "/" keeps a sibling from matching: for directory "/a/b", "/a/b" and "/a/b/c" are
    // unmounted, but "/a/bc" is kept.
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

#if defined(__linux__)

namespace {

// Answers INIT on `device` and reports every later request's opcode on
// `requests`, answering none, until `release` ends or the lifetime passes.
[[noreturn]] void serveStalling(int device, int release, int requests, uid_t user,
                                unsigned lifetimeSeconds) {
  // Supplementary groups go first, then the group id, then the user id, because after setuid the
  // process could no longer change groups.
  if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) {
    _exit(1);
  }
  // When the alarm fires, the default SIGALRM action ends the daemon, which frees whatever is
  // waiting on this file system.
  alarm(lifetimeSeconds);
  // The kernel wants room for its largest request.
  static char buffer[FUSE_MIN_READ_BUFFER + (1 << 20)];
  for (;;) {
    // Closing the release write end makes poll report a hang-up on watched[1], and the daemon then
    // exits.
    pollfd watched[2] = {{device, POLLIN, 0}, {release, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      continue;
    }
    if (watched[1].revents != 0) {
      _exit(0);
    }
    const ssize_t got = read(device, buffer, sizeof buffer);
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // ENODEV means the file system was unmounted, so that is a normal end; short reads and other
      // errors exit 2.
      _exit(got < 0 && errno == ENODEV ? 0 : 2);
    }
    fuse_in_header header{};
    memcpy(&header, buffer, sizeof header);
    if (header.opcode != FUSE_INIT) {
      const uint32_t opcode = header.opcode;
      (void)!write(requests, &opcode, sizeof opcode);
      continue;
    }
    fuse_init_in in{};
    memcpy(&in, buffer + sizeof header,
           std::min(sizeof in, static_cast<size_t>(got) - sizeof header));
    struct {
      fuse_out_header header;
      fuse_init_out init;
    } reply{};
    reply.header.len = sizeof reply;
    reply.header.unique = header.unique;
    reply.init.major = FUSE_KERNEL_VERSION;
    // Answers with the lower of the kernel's minor version and the one these headers know.
    reply.init.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
    reply.init.max_readahead = in.max_readahead;
    reply.init.max_background = 16;
    reply.init.congestion_threshold = 12;
    reply.init.max_write = 4096;
    reply.init.time_gran = 1;
    if (write(device, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
      _exit(3);
    }
  }
}

}  // namespace

std::string mountStalling(const std::string& target, uid_t daemonUser, bool allowOther,
                          unsigned lifetimeSeconds, StallingMount& mount) {
  if (geteuid() != 0) {
    return "mounting a FUSE file system for another user needs root";
  }
  const int device = open(fuseDevice, O_RDWR | O_CLOEXEC);
  if (device < 0) {
    return std::string("FUSE is missing here: cannot open /dev/fuse (") + strerror(errno) + ")";
  }
  // fd, rootmode, user_id and group_id are the options the kernel's fuse mount needs; the group id
  // reuses the user's number.
  const std::string options =
      "fd=" + std::to_string(device) + ",rootmode=40000,user_id=" + std::to_string(daemonUser) +
      ",group_id=" + std::to_string(daemonUser) + (allowOther ? ",allow_other" : "");
  if (::mount("zel-stall", target.c_str(), "fuse.zelstall", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    std::string why = std::string("cannot mount FUSE here (") + strerror(errno) + ")";
    close(device);
    return why;
  }
  int release[2];
  int requests[2];
  // Both ends of the requests pipe are nonblocking, so the daemon never waits on a full pipe and
  // the read loop in unmountStalling stops once the pipe is drained.
  if (pipe2(release, O_CLOEXEC) != 0 || pipe2(requests, O_CLOEXEC | O_NONBLOCK) != 0) {
    umount2(target.c_str(), MNT_DETACH);
    close(device);
    return "cannot make pipes";
  }
  const pid_t daemon = fork();
  if (daemon == 0) {
    close(release[1]);
    close(requests[0]);
    serveStalling(device, release[0], requests[1], daemonUser, lifetimeSeconds);
  }
  // The daemon now holds the only copy of the device, so its exit ends the connection.
  close(device);
  close(release[0]);
  close(requests[1]);
  // Filled in even when fork failed, so unmountStalling can close the pipes and unmount; a daemon
  // of -1 is never waited for.
  mount = {target, daemon, release[1], requests[0]};
  if (daemon < 0) {
    unmountStalling(mount);
    return "cannot start the daemon";
  }
  return "";
}

std::vector<uint32_t> unmountStalling(StallingMount& mount) {
  std::vector<uint32_t> opcodes;
  // Closing the release end first lets the daemon exit, so the wait below returns.
  if (mount.release >= 0) {
    close(mount.release);
  }
  if (mount.daemon > 0) {
    int status = 0;
    while (waitpid(mount.daemon, &status, 0) < 0 && errno == EINTR) {
    }
  }
  uint32_t opcode = 0;
  // After the wait every opcode the daemon wrote is in the pipe; the read ends at end of file or
  // on the nonblocking empty pipe.
  while (mount.requests >= 0 && read(mount.requests, &opcode, sizeof opcode) == sizeof opcode) {
    opcodes.push_back(opcode);
  }
  if (mount.requests >= 0) {
    close(mount.requests);
  }
  if (!mount.target.empty()) {
    EXPECT_EQ(umount2(mount.target.c_str(), MNT_DETACH), 0) << mount.target;
  }
  // Resets every field, so a second call finds nothing to close or unmount.
  mount = {};
  return opcodes;
}

#else

std::string mountStalling(const std::string&, uid_t, bool, unsigned, StallingMount&) {
  return "FUSE mounts are made on Linux only";
}

std::vector<uint32_t> unmountStalling(StallingMount& mount) {
  mount = {};
  return {};
}

#endif

}  // namespace zel::testing
