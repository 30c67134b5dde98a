// Test support: FUSE mounts made by bindfs, as another user would make them
// where a machine shares mounts, to show what the way to the spool does
// with a file system whose mounter decides the owners and modes it reports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel::testing {

// Mounts the directory `source` on the directory `target` with bindfs, as
// the user `mounter` (root when 0), with allow_other so that every user
// sees it, showing every entry as owned by `shownOwner` with mode 0700 for
// directories. Both directories must be open to `mounter`. The first mount
// of the process sets what a machine that shares mounts has,
// "user_allow_other" in /etc/fuse.conf and /dev/fuse open to everybody,
// holding a lock so that no other test process does the same at once, and
// both are restored when the process ends or unmountBindfsBelow leaves no
// mount. Returns empty text on success; otherwise why it cannot be done
// here (not root, /dev/fuse or bindfs missing, the mount failed).
std::string mountBindfs(const std::string& source, const std::string& target, uid_t mounter,
                        uid_t shownOwner);

// Unmounts every mount of mountBindfs at or below `directory`, and restores
// the machine once none is left. Failures are reported as test failures.
void unmountBindfsBelow(const std::string& directory);

// A FUSE file system that answers the kernel's INIT and nothing after it,
// served by a daemon running as another user: every call that reaches it
// waits until the daemon lets go.
struct StallingMount {
  std::string target;  // Where it is mounted; empty when it is not.
  int daemon = -1;     // The daemon's process id.
  int release = -1;    // Closing it lets the daemon go.
  int requests = -1;   // The daemon writes here the opcode of each request after INIT.
};

// Mounts a stalling FUSE file system on the directory `target`, as root,
// with user_id= and the daemon's user `daemonUser`, and with allow_other
// when `allowOther`. The daemon also lets go by itself after
// `lifetimeSeconds`, so that a process caught in it ends at last. Returns
// empty text on success; otherwise why it cannot be done here.
std::string mountStalling(const std::string& target, uid_t daemonUser, bool allowOther,
                          unsigned lifetimeSeconds, StallingMount& mount);

// Lets the daemon go (every call waiting on it then fails), waits for it,
// unmounts, and returns the opcodes of the requests it had after INIT.
std::vector<uint32_t> unmountStalling(StallingMount& mount);

}  // namespace zel::testing
