#include "hook/spool/presence.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hook/platform/open_flags.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"

namespace zel {

namespace {

// Returns why a presence file of status `status` is not believed, or none.
PresenceRefusal presenceRefusal(const struct stat& status) {
  // As for a response, and for one more reason: whoever may open it for
  // writing may also take the lock, and speak for the companion.
  switch (fileRefusal(status)) {
    case FileRefusal::none:
      return PresenceRefusal::none;
    case FileRefusal::symbolicLink:
      return PresenceRefusal::symbolicLink;
    case FileRefusal::foreignOwner:
      return PresenceRefusal::foreignOwner;
    case FileRefusal::writableByOthers:
      return PresenceRefusal::writableByOthers;
    default:
      return PresenceRefusal::notRegular;
  }
}

// Looks at the presence file open at `descriptor` (or at the failed open's
// errno when it is negative), then closes it.
PresenceLook lookAtOpened(int descriptor) {
  PresenceLook look;
  if (descriptor < 0) {
    look.error = errno;
    // O_NOFOLLOW refuses a link at the last component with ELOOP.
    look.refusal = errno == ELOOP ? PresenceRefusal::symbolicLink : PresenceRefusal::missing;
    return look;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    look.error = errno;
    look.refusal = PresenceRefusal::unreadable;
    close(descriptor);
    return look;
  }
  look.owner = status.st_uid;
  look.mode = status.st_mode;
  look.refusal = presenceRefusal(status);
  if (look.refusal == PresenceRefusal::none) {
    // F_GETLK needs no write access: it only asks whether this lock could
    // be taken, and describes one that stands in its way.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // To the end of the file, however long it grows.
    if (fcntl(descriptor, F_GETLK, &lock) != 0) {
      look.error = errno;
      look.refusal = PresenceRefusal::unreadable;
    } else if (lock.l_type == F_UNLCK) {
      look.presence = Presence::notHeld;
    } else {
      look.presence = Presence::held;
      look.holder = lock.l_pid;
    }
  }
  close(descriptor);
  return look;
}

}  // namespace

PresenceLook lookAtPresence(int directory) {
  return lookAtOpened(openat(directory, std::string(names::presenceFile).c_str(), readOpenFlags));
}

PresenceLook lookAtPresence(std::string_view directory) {
  std::string path(directory);
  path += '/';
  path += names::presenceFile;
  return lookAtOpened(openat(AT_FDCWD, path.c_str(), readOpenFlags));
}

}  // namespace zel
