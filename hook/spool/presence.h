// A companion's presence: a running companion holds a POSIX record lock
// (fcntl, a write lock on the whole file) on the file "alive" in the spool
// for its whole life, and the kernel drops it when the process ends, however
// it ends. The hook only asks who holds it: it takes no lock itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace zel {

// What a look at the presence file found.
enum class Presence {
  undeclared,  // No presence file the hook believes: the companion declares nothing.
  held,        // A process holds a lock on it: the companion runs.
  notHeld,     // Nobody holds it: the companion that declared presence has ended.
};

// Why a presence file was not taken as a declaration.
enum class PresenceRefusal {
  none,              // It was taken: held or notHeld.
  missing,           // It cannot be opened (open failed with `error`; ENOENT: there is none).
  symbolicLink,      // It is a symbolic link, which is never followed.
  notRegular,        // It is a directory, a FIFO, a device or a socket.
  foreignOwner,      // It is neither the effective user's nor root's.
  writableByOthers,  // Its group or others may write to it, and so lock it.
  unreadable,        // fstat or fcntl failed (with `error`).
};

// What lookAtPresence found.
struct PresenceLook {
  Presence presence = Presence::undeclared;
  PresenceRefusal refusal = PresenceRefusal::missing;
  int error = 0;     // The error number of the call that failed, where one did.
  uid_t owner = 0;   // The file's owner, once its status was read.
  mode_t mode = 0;   // The file's type and permission bits, once its status was read.
  pid_t holder = 0;  // Held: the holder's process id as fcntl reports it; 0 or
                     // less when it cannot say (a process of another PID
                     // namespace, or a lock of an open file description).
};

// The longest a hook goes on waiting once nobody holds the presence file:
// time for a companion that is restarting to take the lock again.
constexpr int64_t presenceGraceSeconds = 3;

// How often a waiting hook looks at the presence file again.
constexpr int64_t presenceLookNanoseconds = 1'000'000'000;

// Looks at `directory`/alive: opens it read-only without following a link
// and without waiting on a FIFO, refuses it as a response is refused (not a
// regular file, or another user's) and also when others may write to it,
// then asks fcntl(F_GETLK) whether a write lock on the whole file would be
// refused, and closes it. A refused file is the same as none: undeclared.
// Any lock another process holds counts as held. Changes nothing.
PresenceLook lookAtPresence(std::string_view directory);

// Looks at the presence file of the spool open at `directory` (its
// descriptor), as lookAtPresence of a path does.
PresenceLook lookAtPresence(int directory);

}  // namespace zel
