// The way to the spool: every directory that leads to it is checked, so
// that nobody but the user or root can change what the spool path names
// while hooks run. Links on the way are followed by hand, as the kernel
// would follow them, and the directories they lead through are checked too.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hook/spool/way.h"

namespace zel {

namespace {

// A directory the walk has entered: where its path ends in the walk's
// physical path, and whether it is sticky.
struct Level {
  size_t length;
  bool sticky;
};

bool isSticky(mode_t mode) {
  return (mode & S_ISVTX) != 0;
}

// Pushes the components of `path` onto `remaining` so that the first is
// taken next. Empty components and "." lead nowhere and are left out.
void pushComponents(std::string_view path, std::vector<std::string>& remaining) {
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") {
      remaining.emplace_back(name);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    end = slash;
  }
}

SpoolLookup refused(SpoolLookup lookup, SpoolRefusal refusal, std::string at,
                    const struct stat* status, int error, bool atSpool) {
  lookup.refusal = refusal;
  lookup.at = std::move(at);
  lookup.atSpool = atSpool;
  if (status != nullptr) {
    lookup.owner = status->st_uid;
    lookup.mode = status->st_mode;
  }
  lookup.error = error;
  return lookup;
}

// Returns the refusal for a directory on the way that is not
// trustedDirectory, or SpoolRefusal::none.
SpoolRefusal directoryRefusal(const struct stat& status) {
  if (!trustedOwner(status.st_uid)) {
    return SpoolRefusal::foreignOwner;
  }
  if (!trustedDirectory(status.st_uid, status.st_mode)) {
    return SpoolRefusal::writableByOthers;
  }
  return SpoolRefusal::none;
}

}  // namespace

SpoolLookup walkToSpool(SpoolLookup lookup) {
  std::vector<std::string> remaining;
  pushComponents(lookup.candidate, remaining);
  if (lookup.candidate.front() != '/') {
    // A relative path starts where the process stands, which it names from
    // "/" down so that each directory of it is checked in turn.
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr || here[0] != '/') {
      return refused(std::move(lookup), SpoolRefusal::noWorkingDirectory, "", nullptr, errno,
                     false);
    }
    pushComponents(here, remaining);
  }

  std::string at = "/";
  struct stat status {};
  if (lstat("/", &status) != 0) {
    return refused(std::move(lookup), SpoolRefusal::missing, at, nullptr, errno, false);
  }
  if (const SpoolRefusal refusal = directoryRefusal(status); refusal != SpoolRefusal::none) {
    return refused(std::move(lookup), refusal, at, &status, 0, false);
  }
  std::vector<Level> levels{{at.size(), isSticky(status.st_mode)}};
  int links = 0;

  while (!remaining.empty()) {
    const std::string name = std::move(remaining.back());
    remaining.pop_back();
    if (name == "..") {
      // The physical parent of where the walk stands, as the kernel takes
      // it; "/" is its own parent. The parent was checked on the way down.
      if (levels.size() > 1) {
        levels.pop_back();
      }
      at.resize(levels.back().length);
      continue;
    }
    std::string entry = at;
    if (entry.back() != '/') {
      entry += '/';
    }
    entry += name;
    // The candidate always ends in a name of its own, never "." or "..", so
    // the spool is the entry that empties the walk.
    const bool spool = remaining.empty();
    if (lstat(entry.c_str(), &status) != 0) {
      return refused(std::move(lookup), SpoolRefusal::missing, std::move(entry), nullptr, errno,
                     spool);
    }
    if (spool) {
      SpoolRefusal refusal = SpoolRefusal::none;
      if (S_ISLNK(status.st_mode)) {
        refusal = SpoolRefusal::symbolicLink;
      } else if (!S_ISDIR(status.st_mode)) {
        refusal = SpoolRefusal::notDirectory;
      } else if (!trustedOwner(status.st_uid)) {
        refusal = SpoolRefusal::foreignOwner;
      } else if (!trustedSpool(status.st_uid, status.st_mode)) {
        refusal = SpoolRefusal::writableByOthers;
      }
      return refused(std::move(lookup), refusal, std::move(entry), &status, 0, true);
    }
    // In a sticky directory others may add entries but move only their
    // own: an entry of another user's there could be swapped at will.
    if (levels.back().sticky && !trustedOwner(status.st_uid)) {
      return refused(std::move(lookup), SpoolRefusal::foreignEntry, std::move(entry), &status, 0,
                     false);
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > maxLinksOnTheWay) {
        return refused(std::move(lookup), SpoolRefusal::tooManyLinks, std::move(entry), &status,
                       ELOOP, false);
      }
      char target[PATH_MAX];
      const ssize_t length = readlink(entry.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        const int error = length < 0 ? errno : (length == 0 ? ENOENT : ENAMETOOLONG);
        return refused(std::move(lookup), SpoolRefusal::linkUnreadable, std::move(entry), &status,
                       error, false);
      }
      const std::string_view to(target, static_cast<size_t>(length));
      pushComponents(to, remaining);
      if (to.front() == '/') {
        levels.resize(1);
        at.resize(levels.back().length);
      }
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      return refused(std::move(lookup), SpoolRefusal::notDirectory, std::move(entry), &status, 0,
                     false);
    }
    if (const SpoolRefusal refusal = directoryRefusal(status); refusal != SpoolRefusal::none) {
      return refused(std::move(lookup), refusal, std::move(entry), &status, 0, false);
    }
    at = std::move(entry);
    levels.push_back({at.size(), isSticky(status.st_mode)});
  }
  // Only a candidate with no name at all ends here; forming one never does.
  return refused(std::move(lookup), SpoolRefusal::notDirectory, at, nullptr, 0, true);
}

}  // namespace zel
