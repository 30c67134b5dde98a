#include <sys/stat.h>

#include "hook/platform/user.h"
#include "hook/spool/spool.h"

namespace zel {

bool trustedOwner(uid_t owner) {
  return owner == effectiveUserId() || owner == 0;
}

bool trustedSpool(uid_t owner, mode_t mode) {
  return trustedOwner(owner) && (mode & writableByOthersBits) == 0;
}

bool trustedDirectory(uid_t owner, mode_t mode) {
  return trustedOwner(owner) && ((mode & writableByOthersBits) == 0 || (mode & S_ISVTX) != 0);
}

FileRefusal fileRefusal(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) {
    return FileRefusal::symbolicLink;
  }
  if (!S_ISREG(status.st_mode)) {
    return FileRefusal::notRegular;
  }
  if (!trustedOwner(status.st_uid)) {
    return FileRefusal::foreignOwner;
  }
  // Whoever may write to it could have changed its bytes between the
  // companion's rename and this read.
  if ((status.st_mode & writableByOthersBits) != 0) {
    return FileRefusal::writableByOthers;
  }
  return FileRefusal::none;
}

}  // namespace zel
