#include "hook/platform/entry.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
// struct statx and its STATX_ masks from the kernel's own header: musl
// before 1.2.5 declares neither, nor a statx function.
#include <linux/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

namespace zel {

namespace {

// The longest working directory name read: far beyond any real one.
constexpr size_t longestWorkingDirectory = size_t{1} << 20;

#if defined(__linux__)

// Asks statx for the mount's unique id (Linux 6.8 on); an older kernel
// ignores the bit and names the mount by its reusable id.
#if !defined(STATX_MNT_ID_UNIQUE)
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

// statx(2) through the system call itself, which every C library can make.
int statxCall(int descriptor, const char* path, int flags, unsigned mask, struct statx* status) {
  return static_cast<int>(syscall(SYS_statx, descriptor, path, flags, mask, status));
}

// Reads the status of what `entry.descriptor` refers to into `entry`; on
// failure closes the descriptor and keeps the error number.
void describe(OpenedEntry& entry) {
  // AT_STATX_DONT_SYNC: what the kernel holds, never a request to a FUSE
  // daemon or a network server, which might not answer.
  constexpr int flags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;
  constexpr unsigned needed = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO;
  struct statx status {};
  if (statxCall(entry.descriptor, "", flags, needed | STATX_MNT_ID | STATX_MNT_ID_UNIQUE,
                &status) == 0) {
    entry.status.described = (status.stx_mask & needed) == needed;
  } else if (errno == EACCES && statxCall(entry.descriptor, "", flags, 0, &status) == 0) {
    // A FUSE mount without allow_other refuses every status to other users
    // but one that asks for nothing; the mount it is on still shows, by its
    // reusable id.
    entry.status.described = false;
  } else {
    entry.error = errno;
    close(entry.descriptor);
    entry.descriptor = -1;
    return;
  }
  if ((status.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) == 0) {
    // A kernel older than 5.8 does not name the mount: which file system an
    // entry is on cannot be told, and the walk stops.
    entry.error = ENOSYS;
    close(entry.descriptor);
    entry.descriptor = -1;
    return;
  }
  entry.status.mode = status.stx_mode;
  entry.status.owner = status.stx_uid;
  entry.status.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  entry.status.inode = status.stx_ino;
  entry.status.mount = status.stx_mnt_id;
  entry.status.uniqueMount = (status.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
}

#else

// Opens a directory for search alone where the system can: a directory that
// the user may enter but not list serves as well.
#if defined(O_SEARCH)
constexpr int searchFlags = O_SEARCH;
#else
constexpr int searchFlags = O_RDONLY;
#endif

#endif

}  // namespace

#if defined(__linux__)

OpenedEntry openEntry(int directory, const char* name) {
  OpenedEntry entry;
  // O_PATH opens the entry itself, whatever it is, without reaching its
  // file system's open; O_NOFOLLOW makes a link the link.
  entry.descriptor = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry.descriptor < 0) {
    entry.error = errno;
    return entry;
  }
  describe(entry);
  return entry;
}

OpenedEntry openRoot() {
  OpenedEntry entry;
  entry.descriptor = openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (entry.descriptor < 0) {
    entry.error = errno;
    return entry;
  }
  describe(entry);
  return entry;
}

int readEntryLink(int, const char*, const OpenedEntry& entry, std::string& target) {
  target.assign(PATH_MAX, '\0');
  // An empty name reads the link that the O_PATH descriptor itself is.
  const ssize_t length = readlinkat(entry.descriptor, "", target.data(), target.size());
  if (length < 0) {
    return errno;
  }
  if (length == 0) {
    return ENOENT;
  }
  if (static_cast<size_t>(length) >= target.size()) {
    return ENAMETOOLONG;
  }
  target.resize(static_cast<size_t>(length));
  return 0;
}

#else

namespace {

// Opens the directory `name` of `directory` that `entry.status` describes,
// and checks that what was opened is that directory.
void openDirectory(int directory, const char* name, OpenedEntry& entry) {
  entry.descriptor = openat(directory, name, searchFlags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (entry.descriptor < 0) {
    entry.error = errno;
    return;
  }
  struct stat opened {};
  if (fstat(entry.descriptor, &opened) != 0 || opened.st_dev != entry.status.device ||
      opened.st_ino != entry.status.inode) {
    // Replaced between the look and the open: what was looked at is gone.
    entry.error = errno != 0 ? errno : ENOENT;
    close(entry.descriptor);
    entry.descriptor = -1;
  }
}

void fill(OpenedEntry& entry, const struct stat& status) {
  entry.status.mode = status.st_mode;
  entry.status.owner = status.st_uid;
  entry.status.device = status.st_dev;
  entry.status.inode = status.st_ino;
  entry.status.mount = static_cast<uint64_t>(status.st_dev);
  entry.status.described = true;
}

}  // namespace

OpenedEntry openEntry(int directory, const char* name) {
  OpenedEntry entry;
  struct stat status {};
  if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.error = errno;
    return entry;
  }
  fill(entry, status);
  if (S_ISDIR(status.st_mode)) {
    errno = 0;
    openDirectory(directory, name, entry);
  }
  return entry;
}

OpenedEntry openRoot() {
  OpenedEntry entry;
  struct stat status {};
  if (lstat("/", &status) != 0) {
    entry.error = errno;
    return entry;
  }
  fill(entry, status);
  errno = 0;
  openDirectory(AT_FDCWD, "/", entry);
  return entry;
}

int readEntryLink(int directory, const char* name, const OpenedEntry&, std::string& target) {
  target.assign(PATH_MAX, '\0');
  const ssize_t length = readlinkat(directory, name, target.data(), target.size());
  if (length < 0) {
    return errno;
  }
  if (length == 0) {
    return ENOENT;
  }
  if (static_cast<size_t>(length) >= target.size()) {
    return ENAMETOOLONG;
  }
  target.resize(static_cast<size_t>(length));
  return 0;
}

#endif

int openDirectoryPath(const char* path) {
#if defined(__linux__)
  return openat(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return openat(AT_FDCWD, path, searchFlags | O_DIRECTORY | O_CLOEXEC);
#endif
}

int workingDirectory(std::string& here) {
  for (size_t size = PATH_MAX; size <= longestWorkingDirectory; size *= 2) {
    here.assign(size, '\0');
    if (getcwd(here.data(), here.size()) != nullptr) {
      here.resize(here.find('\0'));
      // Linux names a directory outside the process's root "(unreachable)...".
      return here.starts_with('/') ? 0 : ENOENT;
    }
    if (errno != ERANGE) {
      return errno;
    }
  }
  return ENAMETOOLONG;
}

}  // namespace zel
