#include "hook/platform/space.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace zel {

Reservation reserveSpace(int descriptor, off_t offset, size_t length) {
  if (length == 0) {
    return Reservation::reserved;
  }
#if defined(__linux__)
  if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(length)) == 0) {
    return Reservation::reserved;
  }
  return errno == EOPNOTSUPP || errno == ENOSYS ? Reservation::unsupported : Reservation::failed;
#elif defined(__APPLE__) && defined(F_PREALLOCATE)
  // F_PREALLOCATE counts from the file's allocated end, which may lie past
  // its size: asking for the whole stretch past the size is enough.
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    return Reservation::failed;
  }
  const off_t end = offset + static_cast<off_t>(length);
  if (end <= status.st_size) {
    return Reservation::reserved;
  }
  fstore_t store{F_ALLOCATEALL, F_PEOFPOSMODE, 0, end - status.st_size, 0};
  if (fcntl(descriptor, F_PREALLOCATE, &store) == 0) {
    return Reservation::reserved;
  }
  return errno == ENOTSUP || errno == EINVAL ? Reservation::unsupported : Reservation::failed;
#else
  (void)descriptor;
  (void)offset;
  return Reservation::unsupported;
#endif
}

bool appendOnly(int descriptor, const struct stat& status) {
#if defined(__linux__)
  (void)status;
  int flags = 0;
  if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
    // A file system without these flags has no append-only files.
    return !(errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS);
  }
  return (flags & FS_APPEND_FL) != 0;
#elif defined(__APPLE__)
  (void)descriptor;
  return (status.st_flags & (UF_APPEND | SF_APPEND)) != 0;
#else
  (void)descriptor;
  (void)status;
  return true;
#endif
}

}  // namespace zel
