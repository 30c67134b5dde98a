#include "hook/platform/listing.h"

#include <errno.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>

#include <cstddef>
#include <memory>
#endif

namespace zel {

#if defined(__linux__)

// The kernel's records of getdents64 are laid out as struct dirent of both
// C libraries on 64-bit Linux, which hand them out from readdir just so.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8 && offsetof(dirent, d_ino) == 0 &&
                  offsetof(dirent, d_off) == 8 && offsetof(dirent, d_reclen) == 16 &&
                  offsetof(dirent, d_type) == 18 && offsetof(dirent, d_name) == 19,
              "struct dirent is not the kernel's record");

namespace {

// Bytes of records read at once: a hundred or so entries of the spool.
constexpr size_t batch = 4096;

}  // namespace

int readDirectory(int descriptor, const ListingVisitor& visit) {
  // The records come straight from the kernel into one buffer. fdopendir
  // would add a status call, two fcntl calls and its own allocation (brk and
  // mmap calls with musl) to every listing.
  const std::unique_ptr<char[]> records(new char[batch]);
  int error = 0;
  bool going = true;
  while (going) {
    const long count = syscall(SYS_getdents64, descriptor, records.get(), batch);
    if (count <= 0) {
      error = count < 0 ? errno : 0;
      break;
    }
    for (long at = 0; going && at < count;) {
      const auto* entry = reinterpret_cast<const dirent*>(records.get() + at);
      // A record that does not fit what was read would be the kernel's
      // fault (or an emulator's); nothing past it is trusted.
      if (entry->d_reclen < offsetof(dirent, d_name) + 1 || entry->d_reclen > count - at) {
        error = EIO;
        going = false;
        break;
      }
      at += entry->d_reclen;
      going = visit(*entry);
    }
  }
  close(descriptor);
  return error;
}

#else

int readDirectory(int descriptor, const ListingVisitor& visit) {
  DIR* entries = fdopendir(descriptor);
  if (entries == nullptr) {
    const int error = errno;
    close(descriptor);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(entries);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (!visit(*entry)) {
      break;
    }
  }
  closedir(entries);  // Also closes the descriptor.
  return error;
}

#endif

}  // namespace zel
