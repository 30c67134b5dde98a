#include "hook/platform/mount.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#elif defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include <charconv>
#include <string>

#include "hook/io/io.h"

namespace zel {

namespace {

// Returns the field after `skip` space-separated fields of `line`, or empty.
std::string_view field(std::string_view line, int skip) {
  size_t start = 0;
  for (int i = 0; i < skip; ++i) {
    start = line.find(' ', start);
    if (start == std::string_view::npos) {
      return {};
    }
    ++start;
  }
  return line.substr(start, line.find(' ', start) - start);
}

// Returns the user_id= of one mountinfo line's super options (the field
// after the file system type and source, past the " - " separator), or
// absent.
std::optional<uid_t> lineUserId(std::string_view line) {
  const size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view options = field(line.substr(separator + 3), 2);
  while (!options.empty()) {
    const size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    constexpr std::string_view key = "user_id=";
    if (option.starts_with(key)) {
      const std::string_view digits = option.substr(key.size());
      unsigned long value = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (error != std::errc() || end != digits.data() + digits.size() ||
          value != static_cast<uid_t>(value)) {
        return std::nullopt;
      }
      return static_cast<uid_t>(value);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    options.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

}  // namespace

bool fuseFileSystemType(long type) {
  return type == 0x65735546;
}

std::optional<uid_t> fuseMountUser(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::optional<uid_t> found;
  bool seen = false;
  while (!mountinfo.empty()) {
    const size_t newline = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, newline);
    mountinfo.remove_prefix(newline == std::string_view::npos ? mountinfo.size() : newline + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    if (field(line, 2) != device) {
      continue;
    }
    // One file system may be mounted in several places; each line shows the
    // same super options, and any disagreement is taken as not knowing.
    const std::optional<uid_t> user = lineUserId(line);
    if (!user || (seen && found != user)) {
      return std::nullopt;
    }
    found = user;
    seen = true;
  }
  return found;
}

#if defined(__linux__)

// The most bytes of /proc/self/mountinfo that are read: a machine with tens
// of thousands of mounts stays below it.
constexpr int64_t mountinfoCap = int64_t{16} * 1048576;

MountOrigin mountOrigin(const char* path, dev_t device) {
  MountOrigin origin;
  // A user's FUSE mount always has an anonymous device (major 0):
  // fusermount grants the block-device form, fuseblk, to root alone. A file
  // system on a block device was mounted by root, and the device number
  // already read says so without another call.
  if (major(device) != 0) {
    return origin;
  }
  struct statfs system {};
  if (statfs(path, &system) != 0) {
    origin.userMountable = true;
    origin.error = errno;
    return origin;
  }
  if (!fuseFileSystemType(static_cast<long>(system.f_type))) {
    return origin;
  }
  origin.userMountable = true;
  const int descriptor = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    origin.error = errno;
    return origin;
  }
  errno = 0;
  const std::optional<std::string> text = readAllCapped(descriptor, mountinfoCap);
  const int readError = errno;
  close(descriptor);
  if (!text) {
    origin.error = readError != 0 ? readError : EFBIG;
    return origin;
  }
  origin.mountedBy = fuseMountUser(*text, major(device), minor(device));
  if (!origin.mountedBy) {
    origin.error = ENOENT;
  }
  return origin;
}

#elif defined(__APPLE__)

MountOrigin mountOrigin(const char* path, dev_t) {
  MountOrigin origin;
  origin.userMountable = true;
  struct statfs system {};
  if (statfs(path, &system) != 0) {
    origin.error = errno;
    return origin;
  }
  origin.mountedBy = system.f_owner;
  return origin;
}

#else

MountOrigin mountOrigin(const char*, dev_t) {
  return {};
}

#endif

}  // namespace zel
