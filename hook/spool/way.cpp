// The way to the spool: every directory that leads to it is checked, so
// that nobody but the user or root can change what the spool path names
// while hooks run. Links on the way are followed by hand, as the kernel
// would follow them, and the directories they lead through are checked too.
// Where the way enters another file system, that file system must not be one
// another user mounted: its owners and modes are whatever its mounter says.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hook/platform/mount.h"
#include "hook/spool/way.h"

namespace zel {

namespace {

// A directory the walk has entered: where its path ends in the walk's
// physical path, whether it is sticky, and its device, so that entering
// another file system below it shows.
struct Level {
  size_t length;
  bool sticky;
  dev_t device;
};

// Where a walk stands, and what it found so far.
struct Walk {
  SpoolLookup lookup;                         // The candidate, and the refusal once there is one.
  std::vector<SpoolLookup>* every = nullptr;  // Where refusals go when the walk goes on past them.
  std::vector<std::string> remaining;         // Components still to take, the next one last.
  std::string at = "/";                       // The physical path the walk stands in.
  std::vector<Level> levels;                  // The directories from "/" to `at`.
  int links = 0;                              // Links followed so far.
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

// Returns `lookup` refused at `entry` for what its `status` shows.
SpoolLookup refusedFor(const SpoolLookup& lookup, SpoolRefusal refusal, std::string entry,
                       const struct stat& status, bool atSpool) {
  SpoolLookup result = lookup;
  result.refusal = refusal;
  result.at = std::move(entry);
  result.atSpool = atSpool;
  result.owner = status.st_uid;
  result.mode = status.st_mode;
  return result;
}

// Returns `lookup` refused at `entry` because a call failed with `error`.
SpoolLookup failedAt(const SpoolLookup& lookup, SpoolRefusal refusal, std::string entry, int error,
                     bool atSpool) {
  SpoolLookup result = lookup;
  result.refusal = refusal;
  result.at = std::move(entry);
  result.atSpool = atSpool;
  result.error = error;
  return result;
}

// Records `refusal` as the walk's. Returns whether the walk goes on: only
// while every refusal is wanted, and only past what can be walked through.
bool refuse(Walk& walk, SpoolLookup refusal, bool passable) {
  if (walk.every == nullptr) {
    walk.lookup = std::move(refusal);
    return false;
  }
  walk.every->push_back(std::move(refusal));
  return passable;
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

// Returns the refusal for the spool itself: it must be a directory, not a
// link, and trustedSpool. SpoolRefusal::none when it is.
SpoolRefusal spoolRefusal(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) {
    return SpoolRefusal::symbolicLink;
  }
  if (!S_ISDIR(status.st_mode)) {
    return SpoolRefusal::notDirectory;
  }
  if (!trustedOwner(status.st_uid)) {
    return SpoolRefusal::foreignOwner;
  }
  if (!trustedSpool(status.st_uid, status.st_mode)) {
    return SpoolRefusal::writableByOthers;
  }
  return SpoolRefusal::none;
}

// Checks the file system that the directory `entry`, of `status`, is the
// root of, when its device differs from the directory it stands in. Returns
// whether the walk goes on.
bool checkMount(Walk& walk, const std::string& entry, const struct stat& status, bool atSpool) {
  if (status.st_dev == walk.levels.back().device) {
    return true;
  }
  const MountOrigin origin = mountOrigin(entry.c_str(), status.st_dev);
  if (!origin.userMountable) {
    return true;
  }
  if (origin.mountedBy && trustedOwner(*origin.mountedBy)) {
    return true;
  }
  SpoolLookup refusal =
      origin.mountedBy
          ? refusedFor(walk.lookup, SpoolRefusal::foreignMount, entry, status, atSpool)
          : failedAt(walk.lookup, SpoolRefusal::mountUnknown, entry, origin.error, atSpool);
  if (origin.mountedBy) {
    refusal.owner = *origin.mountedBy;
  }
  return refuse(walk, std::move(refusal), true);
}

// Follows the link `entry`, of `status`: its target's components are taken
// next, from "/" when it is absolute. Returns whether the walk goes on.
bool followLink(Walk& walk, const std::string& entry, const struct stat& status) {
  if (++walk.links > maxLinksOnTheWay) {
    SpoolLookup refusal = refusedFor(walk.lookup, SpoolRefusal::tooManyLinks, entry, status, false);
    refusal.error = ELOOP;
    return refuse(walk, std::move(refusal), false);
  }
  char target[PATH_MAX];
  const ssize_t length = readlink(entry.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
    SpoolLookup refusal =
        refusedFor(walk.lookup, SpoolRefusal::linkUnreadable, entry, status, false);
    refusal.error = length < 0 ? errno : (length == 0 ? ENOENT : ENAMETOOLONG);
    return refuse(walk, std::move(refusal), false);
  }
  const std::string_view to(target, static_cast<size_t>(length));
  pushComponents(to, walk.remaining);
  if (to.front() == '/') {
    walk.levels.resize(1);
    walk.at.resize(walk.levels.back().length);
  }
  return true;
}

// Takes the next component of the walk. Returns whether the walk goes on.
bool step(Walk& walk) {
  const std::string name = std::move(walk.remaining.back());
  walk.remaining.pop_back();
  if (name == "..") {
    // The physical parent of where the walk stands, as the kernel takes
    // it; "/" is its own parent. The parent was checked on the way down.
    if (walk.levels.size() > 1) {
      walk.levels.pop_back();
    }
    walk.at.resize(walk.levels.back().length);
    return true;
  }
  std::string entry = walk.at;
  if (entry.back() != '/') {
    entry += '/';
  }
  entry += name;
  // The candidate always ends in a name of its own, never "." or "..", so
  // the spool is the entry that empties the walk.
  const bool spool = walk.remaining.empty();
  struct stat status {};
  if (lstat(entry.c_str(), &status) != 0) {
    return refuse(walk, failedAt(walk.lookup, SpoolRefusal::missing, entry, errno, spool), false);
  }
  if (spool) {
    const SpoolRefusal refusal = spoolRefusal(status);
    if (refusal != SpoolRefusal::none) {
      return refuse(walk, refusedFor(walk.lookup, refusal, std::move(entry), status, true), false);
    }
    if (checkMount(walk, entry, status, true)) {
      walk.lookup.at = std::move(entry);
      walk.lookup.atSpool = true;
      walk.lookup.owner = status.st_uid;
      walk.lookup.mode = status.st_mode;
    }
    return false;
  }
  // In a sticky directory others may add entries but move only their
  // own: an entry of another user's there could be swapped at will.
  const bool foreignEntry = walk.levels.back().sticky && !trustedOwner(status.st_uid);
  if (foreignEntry &&
      !refuse(walk, refusedFor(walk.lookup, SpoolRefusal::foreignEntry, entry, status, false),
              true)) {
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    return followLink(walk, entry, status);
  }
  if (!S_ISDIR(status.st_mode)) {
    return refuse(walk, refusedFor(walk.lookup, SpoolRefusal::notDirectory, entry, status, false),
                  false);
  }
  // An entry refused as another user's in a sticky directory is not
  // refused again for its owner.
  if (const SpoolRefusal refusal = directoryRefusal(status);
      refusal != SpoolRefusal::none && !foreignEntry &&
      !refuse(walk, refusedFor(walk.lookup, refusal, entry, status, false), true)) {
    return false;
  }
  if (!checkMount(walk, entry, status, false)) {
    return false;
  }
  walk.at = std::move(entry);
  walk.levels.push_back({walk.at.size(), isSticky(status.st_mode), status.st_dev});
  return true;
}

// Walks as walkToSpool describes; with `walk.every` set, goes on past what
// walkToSpoolEveryRefusal goes on past.
void walkFromTheTop(Walk& walk) {
  pushComponents(walk.lookup.candidate, walk.remaining);
  if (walk.lookup.candidate.front() != '/') {
    // A relative path starts where the process stands, which it names from
    // "/" down so that each directory of it is checked in turn.
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr || here[0] != '/') {
      refuse(walk, failedAt(walk.lookup, SpoolRefusal::noWorkingDirectory, "", errno, false),
             false);
      return;
    }
    pushComponents(here, walk.remaining);
  }
  struct stat status {};
  if (lstat("/", &status) != 0) {
    refuse(walk, failedAt(walk.lookup, SpoolRefusal::missing, "/", errno, false), false);
    return;
  }
  if (const SpoolRefusal refusal = directoryRefusal(status);
      refusal != SpoolRefusal::none &&
      !refuse(walk, refusedFor(walk.lookup, refusal, "/", status, false), true)) {
    return;
  }
  walk.levels.push_back({walk.at.size(), isSticky(status.st_mode), status.st_dev});
  while (!walk.remaining.empty()) {
    if (!step(walk)) {
      return;
    }
  }
  // Only a candidate with no name of its own ends here; forming one never
  // does.
  refuse(walk, failedAt(walk.lookup, SpoolRefusal::notDirectory, walk.at, 0, true), false);
}

}  // namespace

SpoolLookup walkToSpool(SpoolLookup lookup) {
  Walk walk;
  walk.lookup = std::move(lookup);
  walkFromTheTop(walk);
  return std::move(walk.lookup);
}

std::vector<SpoolLookup> walkToSpoolEveryRefusal(const SpoolLookup& lookup) {
  std::vector<SpoolLookup> every;
  Walk walk;
  walk.lookup = lookup;
  walk.every = &every;
  walkFromTheTop(walk);
  return every;
}

}  // namespace zel
