#include "hook/spool/mount.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#elif defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include <charconv>
#include <cstring>
#include <string>

#include "hook/io/io.h"

namespace zel {

namespace {

// Returns the field after `skip` fields of `line` separated by one space,
// or empty.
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

// Calls `visit` with each line of `text` until it returns true.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (visit(line)) {
      return;
    }
  }
}

// Returns the next word of `line` separated by spaces or tabs, taking it off
// the front; empty when none is left.
std::string_view nextWord(std::string_view& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

// Returns whether the comma-separated `options` hold one that `wanted`
// accepts; `found` receives it.
template <typename Wanted>
bool hasOption(std::string_view options, Wanted wanted, std::string_view* found = nullptr) {
  while (true) {
    const size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    if (wanted(option)) {
      if (found != nullptr) {
        *found = option;
      }
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    options.remove_prefix(comma + 1);
  }
}

// Returns the unsigned number that is all of `digits`, or absent.
std::optional<uint64_t> number(std::string_view digits) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Returns `digits` as a uid, or absent when it is not one.
std::optional<uid_t> uidNumber(std::string_view digits) {
  const std::optional<uint64_t> value = number(digits);
  if (!value || *value != static_cast<uid_t>(*value)) {
    return std::nullopt;
  }
  return static_cast<uid_t>(*value);
}

// Returns `path` without trailing slashes, "/" staying "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  return path;
}

}  // namespace

std::string unescapedMountField(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (size_t at = 0; at < field.size(); ++at) {
    const auto octal = [&](size_t i) { return field[i] >= '0' && field[i] <= '7'; };
    if (field[at] == '\\' && at + 3 < field.size() && octal(at + 1) && octal(at + 2) &&
        octal(at + 3)) {
      text += static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) |
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

std::optional<MountInfoLine> mountInfoLine(std::string_view mountinfo, uint64_t id, dev_t device) {
  const std::string deviceField =
      id != 0 ? std::string() : std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::optional<MountInfoLine> found;
  forEachLine(mountinfo, [&](std::string_view line) {
    // Fields: mount id, parent id, major:minor, root, mount point, options,
    // optional fields, "-", type, source, super options.
    if (id != 0 ? number(field(line, 0)) != id : field(line, 2) != deviceField) {
      return false;
    }
    const size_t separator = line.find(" - ");
    if (separator != std::string_view::npos) {
      const std::string_view tail = line.substr(separator + 3);
      found = MountInfoLine{field(tail, 0), field(tail, 2)};
    }
    return true;
  });
  return found;
}

bool fuseType(std::string_view type) {
  const std::string_view base = type.substr(0, type.find('.'));
  return base == "fuse" || base == "fuseblk";
}

std::optional<uid_t> fuseMountUser(std::string_view superOptions) {
  constexpr std::string_view key = "user_id=";
  std::string_view option;
  if (!hasOption(
          superOptions, [&](std::string_view o) { return o.starts_with(key); }, &option)) {
    return std::nullopt;
  }
  return uidNumber(option.substr(key.size()));
}

bool fstabLetsUsersMount(std::string_view fstab, std::string_view at) {
  const std::string_view wanted = withoutTrailingSlashes(at);
  bool lets = false;
  forEachLine(fstab, [&](std::string_view line) {
    const std::string_view source = nextWord(line);
    if (source.empty() || source.starts_with('#')) {
      return false;
    }
    const std::string target = unescapedMountField(nextWord(line));
    nextWord(line);  // The type.
    const std::string_view options = nextWord(line);
    if (withoutTrailingSlashes(target) != wanted) {
      return false;
    }
    lets = hasOption(options, [](std::string_view o) {
      return o == "user" || o == "users" || o == "owner" || o == "group";
    });
    return lets;
  });
  return lets;
}

std::optional<std::string> utabMountUser(std::string_view utab, std::string_view at) {
  const std::string_view wanted = withoutTrailingSlashes(at);
  std::optional<std::string> user;
  forEachLine(utab, [&](std::string_view line) {
    std::string_view options;
    bool here = false;
    for (std::string_view word = nextWord(line); !word.empty(); word = nextWord(line)) {
      if (word.starts_with("TARGET=")) {
        here = withoutTrailingSlashes(unescapedMountField(word.substr(7))) == wanted;
      } else if (word.starts_with("OPTS=")) {
        options = word.substr(5);
      }
    }
    std::string_view option;
    if (here && hasOption(
                    options, [](std::string_view o) { return o.starts_with("user="); }, &option)) {
      user = unescapedMountField(option.substr(5));
      return true;
    }
    return false;
  });
  return user;
}

std::optional<uid_t> passwdUser(std::string_view passwd, std::string_view name) {
  std::optional<uid_t> uid;
  forEachLine(passwd, [&](std::string_view line) {
    // name:password:uid:gid:...
    const size_t first = line.find(':');
    if (first == std::string_view::npos || line.substr(0, first) != name) {
      return false;
    }
    const size_t second = line.find(':', first + 1);
    const size_t third = second == std::string_view::npos ? second : line.find(':', second + 1);
    if (third != std::string_view::npos) {
      uid = uidNumber(line.substr(second + 1, third - second - 1));
    }
    return true;
  });
  return uid;
}

bool identityUidMap(std::string_view uidMap) {
  int lines = 0;
  bool identity = false;
  forEachLine(uidMap, [&](std::string_view line) {
    ++lines;
    const std::optional<uint64_t> inside = number(nextWord(line));
    const std::optional<uint64_t> outside = number(nextWord(line));
    const std::optional<uint64_t> count = number(nextWord(line));
    identity = inside == 0u && outside == 0u && count == 4294967295u && nextWord(line).empty();
    return false;
  });
  return lines == 1 && identity;
}

#if defined(__linux__)

namespace {

// The most bytes of a mount table that are read: a machine with tens of
// thousands of mounts stays below it.
constexpr int64_t tableCap = int64_t{16} * 1048576;

// Reads `path` into `table` unless it was read already; returns the table.
const TableFile& loaded(TableFile& table, const char* path) {
  if (table.read) {
    return table;
  }
  table.read = true;
  const int descriptor = openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    table.error = errno;
    return table;
  }
  errno = 0;
  table.text = readAllCapped(descriptor, tableCap);
  if (!table.text) {
    table.error = errno != 0 ? errno : EFBIG;
  }
  close(descriptor);
  return table;
}

// statmount(2), the same number on every architecture; a C library's
// headers older than Linux 6.8 do not name it.
#if !defined(SYS_statmount)
#define SYS_statmount 457
#endif

// What statmount is asked for: the request's first version (24 bytes).
struct StatmountRequest {
  uint32_t size;
  uint32_t spare;
  uint64_t id;
  uint64_t wanted;
};

// The parts of its answer asked for.
constexpr uint64_t statmountMountBasics = 0x2;  // The ids, the reusable one among them.
constexpr uint64_t statmountType = 0x20;        // The file system type, a string.
constexpr uint64_t statmountOptions = 0x80;     // The super options, a string (6.11 on).

// Where the answer's fields lie (the kernel's struct statmount), and its
// strings, which start after the fixed part.
constexpr size_t statmountSizeAt = 0;
constexpr size_t statmountOptionsAt = 4;
constexpr size_t statmountMaskAt = 8;
constexpr size_t statmountTypeAt = 36;
constexpr size_t statmountListedIdAt = 56;
constexpr size_t statmountStrings = 512;

// The answer's room: the fixed part and 1.5 KiB of strings, far more than a
// type and a FUSE mount's options. A longer answer fails, and mountinfo is
// read. It is on the stack: the kernel writes only the answer's first bytes,
// so one page is touched, the same one for every mount of the walk.
constexpr size_t statmountRoom = 2048;

// Returns the field of type T at `at` of `answer`.
template <typename T>
T statmountField(const char* answer, size_t at) {
  T value;
  std::memcpy(&value, answer + at, sizeof value);
  return value;
}

// Returns the string of `answer` (`size` bytes) that starts `offset` bytes
// into its strings, or absent when it does not end within them.
std::optional<std::string> statmountString(const char* answer, size_t size, uint32_t offset) {
  if (size <= statmountStrings || offset >= size - statmountStrings) {
    return std::nullopt;
  }
  const char* start = answer + statmountStrings + offset;
  const void* end = std::memchr(start, '\0', size - statmountStrings - offset);
  if (end == nullptr) {
    return std::nullopt;
  }
  return std::string(start, static_cast<const char*>(end));
}

// Returns the uid of the user whom `name` names, or absent with the reason
// in `error`.
std::optional<uid_t> userNamed(MountTables& tables, const std::string& name, int& error) {
  const TableFile& passwd = loaded(tables.passwd, "/etc/passwd");
  std::optional<uid_t> uid;
  if (passwd.text) {
    uid = passwdUser(*passwd.text, name);
  }
  if (!uid) {
    error = passwd.text ? ENOENT : passwd.error;
  }
  return uid;
}

}  // namespace

std::optional<MountFacts> statmountFacts(uint64_t id) {
  alignas(8) char answer[statmountRoom];
  const StatmountRequest request{sizeof(StatmountRequest), 0, id,
                                 statmountMountBasics | statmountType | statmountOptions};
  if (syscall(SYS_statmount, &request, answer, statmountRoom, 0) != 0) {
    return std::nullopt;
  }
  const auto size = statmountField<uint32_t>(answer, statmountSizeAt);
  const auto told = statmountField<uint64_t>(answer, statmountMaskAt);
  if (size < statmountStrings || size > statmountRoom || (told & statmountType) == 0) {
    return std::nullopt;
  }
  std::optional<std::string> type =
      statmountString(answer, size, statmountField<uint32_t>(answer, statmountTypeAt));
  if (!type) {
    return std::nullopt;
  }
  MountFacts facts;
  facts.type = std::move(*type);
  if ((told & statmountMountBasics) != 0) {
    facts.listedId = statmountField<uint32_t>(answer, statmountListedIdAt);
  }
  if ((told & statmountOptions) != 0) {
    std::optional<std::string> options =
        statmountString(answer, size, statmountField<uint32_t>(answer, statmountOptionsAt));
    if (!options) {
      return std::nullopt;
    }
    facts.superOptions = std::move(*options);
  } else if (fuseType(facts.type)) {
    // A mount with no options at all tells none either, but a FUSE mount
    // always has its owner's: the kernel did not tell them.
    return std::nullopt;
  }
  return facts;
}

MountOrigin mountOrigin(MountTables& tables, const OpenedEntry& entry, std::string_view at) {
  MountOrigin origin;
  // mount(8) records in utab who mounted what an fstab line with "user" let
  // them mount, whatever the file system: that user decided its content.
  const TableFile& utab = loaded(tables.utab, "/run/mount/utab");
  if (!utab.text && utab.error != ENOENT) {
    origin.userMountable = true;
    origin.error = utab.error;
    return origin;
  }
  if (utab.text) {
    if (const std::optional<std::string> name = utabMountUser(*utab.text, at)) {
      origin.userMountable = true;
      origin.mountedBy = userNamed(tables, *name, origin.error);
      return origin;
    }
  }
  // "users" lets anybody mount and leaves no name behind, and a mount that
  // root made there cannot be told from one a user made.
  const TableFile& fstab = loaded(tables.fstab, "/etc/fstab");
  if (!fstab.text && fstab.error != ENOENT) {
    origin.userMountable = true;
    origin.error = fstab.error;
    return origin;
  }
  if (fstab.text && fstabLetsUsersMount(*fstab.text, at)) {
    origin.userMountable = true;
    origin.error = ENOENT;
    return origin;
  }
  // Short of fstab, only root mounts a file system on a block device: FUSE's
  // block form, fuseblk, is root's alone.
  if (major(entry.status.device) != 0) {
    return origin;
  }
  // The kernel tells this one mount's type and options where it can; else
  // mountinfo lists every mount, this one found by its reusable id, or by
  // its device where that id is not known.
  std::optional<MountFacts> facts;
  if (entry.status.uniqueMount && entry.status.mount != 0) {
    facts = statmountFacts(entry.status.mount);
  }
  if (!facts) {
    const TableFile& mountinfo = loaded(tables.mountinfo, "/proc/self/mountinfo");
    if (!mountinfo.text) {
      origin.userMountable = true;
      origin.error = mountinfo.error;
      return origin;
    }
    const std::optional<MountInfoLine> line = mountInfoLine(
        *mountinfo.text, entry.status.uniqueMount ? 0 : entry.status.mount, entry.status.device);
    if (!line) {
      origin.userMountable = true;
      origin.error = ENOENT;
      return origin;
    }
    facts = MountFacts{std::string(line->type), std::string(line->superOptions), 0};
  }
  if (!fuseType(facts->type)) {
    return origin;
  }
  origin.userMountable = true;
  const std::optional<uid_t> user = fuseMountUser(facts->superOptions);
  if (!user) {
    origin.error = ENOENT;
    return origin;
  }
  // "user_id=" is a uid of the namespace that mounted it, which is this
  // process's only where uids are the kernel's own; root's mounts aside.
  if (*user != 0) {
    const TableFile& uidMap = loaded(tables.uidMap, "/proc/self/uid_map");
    if (!uidMap.text) {
      origin.error = uidMap.error;
      return origin;
    }
    if (!identityUidMap(*uidMap.text)) {
      origin.error = EOVERFLOW;
      return origin;
    }
  }
  origin.mountedBy = user;
  return origin;
}

#else

std::optional<MountFacts> statmountFacts(uint64_t) {
  return std::nullopt;
}

#endif

#if defined(__APPLE__)

MountOrigin mountOrigin(MountTables&, const OpenedEntry& entry, std::string_view) {
  MountOrigin origin;
  origin.userMountable = true;
  struct statfs system {};
  if (fstatfs(entry.descriptor, &system) != 0) {
    origin.error = errno;
    return origin;
  }
  origin.mountedBy = system.f_owner;
  return origin;
}

#elif !defined(__linux__)

MountOrigin mountOrigin(MountTables&, const OpenedEntry&, std::string_view) {
  return {};
}

#endif

}  // namespace zel
