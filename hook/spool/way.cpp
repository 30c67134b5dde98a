// The way to the spool: every directory that leads to it is checked, so
// that nobody but the user or root can change what the spool path names
// while hooks run. The walk goes by descriptor: each entry is opened in the
// directory opened before it and looked at through its own descriptor, so
// what was checked is what the walk goes on from, and the spool's
// descriptor is what the hook then works in. Links on the way are followed
// by hand, as the kernel would follow them, and the directories they lead
// through are checked too. Where the way enters another mount, that mount
// must not be one another user made: its owners and modes are whatever its
// mounter says. That is decided before any call reaches inside the mount.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hook/platform/entry.h"
#include "hook/spool/mount.h"
#include "hook/spool/way.h"

namespace zel {

namespace {

// A directory the walk has entered: where its path ends in the walk's
// physical path, and what was seen of it.
struct Level {
  size_t length;
  EntryStatus status;
};

// Where a walk stands, and what it found so far.
struct Walk {
  SpoolLookup lookup;                         // The candidate, and the refusal once there is one.
  std::vector<SpoolLookup>* every = nullptr;  // Where refusals go when the walk goes on past them.
  bool keep = false;                          // Whether the spool's descriptor is kept.
  bool wayOnly = false;                       // Whether the last entry is a directory on
                                              // the way, not a spool.
  std::vector<std::string> remaining;         // Components still to take, the next one last.
  std::string at = "/";                       // The physical path the walk stands in.
  std::vector<Level> levels;                  // The directories from "/" to `at`.
  int directory = -1;                         // The descriptor of `at`.
  int links = 0;                              // Links followed so far.
  MountTables tables;                         // The mount tables, read when first needed.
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

// Makes `entry`, opened, the directory the walk stands in, at `path`.
void enter(Walk& walk, std::string path, const OpenedEntry& entry) {
  if (walk.directory >= 0) {
    close(walk.directory);
  }
  walk.directory = entry.descriptor;
  walk.at = std::move(path);
  walk.levels.push_back({walk.at.size(), entry.status});
}

// Returns `lookup` refused at `entry` for what its `status` shows.
SpoolLookup refusedFor(const SpoolLookup& lookup, SpoolRefusal refusal, std::string entry,
                       const EntryStatus& status, bool atSpool) {
  SpoolLookup result = lookup;
  result.refusal = refusal;
  result.at = std::move(entry);
  result.atSpool = atSpool;
  result.owner = status.owner;
  result.mode = status.mode;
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
SpoolRefusal directoryRefusal(const EntryStatus& status) {
  if (!trustedOwner(status.owner)) {
    return SpoolRefusal::foreignOwner;
  }
  if (!trustedDirectory(status.owner, status.mode)) {
    return SpoolRefusal::writableByOthers;
  }
  return SpoolRefusal::none;
}

// Returns the refusal for the spool itself: it must be a directory, not a
// link, and trustedSpool. SpoolRefusal::none when it is.
SpoolRefusal spoolRefusal(const EntryStatus& status) {
  if (S_ISLNK(status.mode)) {
    return SpoolRefusal::symbolicLink;
  }
  if (!S_ISDIR(status.mode)) {
    return SpoolRefusal::notDirectory;
  }
  if (!trustedOwner(status.owner)) {
    return SpoolRefusal::foreignOwner;
  }
  if (!trustedSpool(status.owner, status.mode)) {
    return SpoolRefusal::writableByOthers;
  }
  return SpoolRefusal::none;
}

// Returns whether `entry` is on another mount than `directory`, the
// directory it stands in: another mount id, or, where the mount ids are
// not passed on (qemu-user reports them all as 0), another device. An
// entry whose file system refused its status has the mount's reusable id
// where the others have its unique one, and is taken as another mount: the
// check that follows finds the mount by its device.
bool anotherMount(const EntryStatus& entry, const EntryStatus& directory) {
  return entry.mount != directory.mount || entry.device != directory.device;
}

// Checks the mount that the directory `entry`, opened as `opened`, is the
// root of, when it is another mount than the directory it stands in.
// Returns whether the walk goes on: never into a mount that is refused,
// whose daemon might never answer.
bool checkMount(Walk& walk, const std::string& entry, const OpenedEntry& opened, bool atSpool) {
  if (!anotherMount(opened.status, walk.levels.back().status)) {
    return true;
  }
  const MountOrigin origin = mountOrigin(walk.tables, opened, entry);
  if (!origin.userMountable) {
    return true;
  }
  if (origin.mountedBy && trustedOwner(*origin.mountedBy)) {
    return true;
  }
  SpoolLookup refusal =
      origin.mountedBy
          ? refusedFor(walk.lookup, SpoolRefusal::foreignMount, entry, opened.status, atSpool)
          : failedAt(walk.lookup, SpoolRefusal::mountUnknown, entry, origin.error, atSpool);
  if (origin.mountedBy) {
    refusal.owner = *origin.mountedBy;
  }
  refuse(walk, std::move(refusal), false);
  return false;
}

// Follows the link `name` at `entry`, opened as `opened`: its target's
// components are taken next, from "/" when it is absolute. Returns whether
// the walk goes on.
bool followLink(Walk& walk, const std::string& name, const std::string& entry,
                const OpenedEntry& opened) {
  if (++walk.links > maxLinksOnTheWay) {
    SpoolLookup refusal =
        refusedFor(walk.lookup, SpoolRefusal::tooManyLinks, entry, opened.status, false);
    refusal.error = ELOOP;
    return refuse(walk, std::move(refusal), false);
  }
  std::string target;
  if (const int error = readEntryLink(walk.directory, name.c_str(), opened, target); error != 0) {
    SpoolLookup refusal =
        refusedFor(walk.lookup, SpoolRefusal::linkUnreadable, entry, opened.status, false);
    refusal.error = error;
    return refuse(walk, std::move(refusal), false);
  }
  pushComponents(target, walk.remaining);
  if (target.front() == '/' && walk.levels.size() > 1) {
    // From "/" again, opened anew.
    const OpenedEntry root = openRoot();
    if (root.descriptor < 0) {
      return refuse(walk, failedAt(walk.lookup, SpoolRefusal::missing, "/", root.error, false),
                    false);
    }
    walk.levels.clear();
    enter(walk, "/", root);
  }
  return true;
}

// Goes up to the physical parent of where the walk stands, as the kernel
// takes it; "/" is its own parent. The parent was checked on the way down,
// and must still be the directory it was then. Returns whether the walk
// goes on.
bool stepUp(Walk& walk) {
  if (walk.levels.size() == 1) {
    return true;
  }
  const EntryStatus& before = walk.levels[walk.levels.size() - 2].status;
  const std::string parent = walk.at.substr(0, walk.levels[walk.levels.size() - 2].length);
  const OpenedEntry opened = openEntry(walk.directory, "..");
  if (opened.descriptor < 0 || opened.status.device != before.device ||
      opened.status.inode != before.inode) {
    if (opened.descriptor >= 0) {
      close(opened.descriptor);
    }
    return refuse(walk,
                  failedAt(walk.lookup, SpoolRefusal::missing, parent,
                           opened.error != 0 ? opened.error : ENOENT, false),
                  false);
  }
  walk.levels.pop_back();
  close(walk.directory);
  walk.directory = opened.descriptor;
  walk.at = parent;
  return true;
}

// Takes the next component of the walk. Returns whether the walk goes on.
bool step(Walk& walk) {
  const std::string name = std::move(walk.remaining.back());
  walk.remaining.pop_back();
  if (name == "..") {
    return stepUp(walk);
  }
  std::string entry = walk.at;
  if (entry.back() != '/') {
    entry += '/';
  }
  entry += name;
  // The candidate always ends in a name of its own, never "." or "..", so
  // the spool is the entry that empties the walk.
  const bool spool = walk.remaining.empty() && !walk.wayOnly;
  OpenedEntry opened = openEntry(walk.directory, name.c_str());
  if (opened.error == EACCES) {
    // The directory the walk stands in may not be searched by the user.
    const Level& here = walk.levels.back();
    return refuse(walk,
                  refusedFor(walk.lookup, SpoolRefusal::notEnterable, walk.at, here.status, false),
                  false);
  }
  if (opened.error != 0) {
    return refuse(walk, failedAt(walk.lookup, SpoolRefusal::missing, entry, opened.error, spool),
                  false);
  }
  // Closes what was opened unless the walk keeps it.
  struct Closer {
    int& descriptor;
    ~Closer() {
      if (descriptor >= 0) {
        close(descriptor);
      }
    }
  } closer{opened.descriptor};
  if (!opened.status.described) {
    // Its file system tells nothing but the mount: another one than the
    // directory's, or the entry cannot be looked at at all.
    if (anotherMount(opened.status, walk.levels.back().status) &&
        !checkMount(walk, entry, opened, spool)) {
      return false;
    }
    return refuse(walk, failedAt(walk.lookup, SpoolRefusal::missing, entry, EACCES, spool), false);
  }
  const EntryStatus& status = opened.status;
  if (spool) {
    const SpoolRefusal refusal = spoolRefusal(status);
    if (refusal != SpoolRefusal::none) {
      return refuse(walk, refusedFor(walk.lookup, refusal, std::move(entry), status, true), false);
    }
    if (checkMount(walk, entry, opened, true)) {
      walk.lookup.at = std::move(entry);
      walk.lookup.atSpool = true;
      walk.lookup.owner = status.owner;
      walk.lookup.mode = status.mode;
      if (walk.keep && walk.every == nullptr) {
        walk.lookup.descriptor = opened.descriptor;
        opened.descriptor = -1;
      }
    }
    return false;
  }
  // In a sticky directory others may add entries but move only their
  // own: an entry of another user's there could be swapped at will.
  const bool foreignEntry = isSticky(walk.levels.back().status.mode) && !trustedOwner(status.owner);
  if (foreignEntry &&
      !refuse(walk, refusedFor(walk.lookup, SpoolRefusal::foreignEntry, entry, status, false),
              true)) {
    return false;
  }
  if (S_ISLNK(status.mode)) {
    return followLink(walk, name, entry, opened);
  }
  if (!S_ISDIR(status.mode)) {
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
  if (!checkMount(walk, entry, opened, false)) {
    return false;
  }
  enter(walk, std::move(entry), opened);
  opened.descriptor = -1;
  return true;
}

// Walks as walkToSpool describes; with `walk.every` set, goes on past what
// walkToSpoolEveryRefusal goes on past.
void walkFromTheTop(Walk& walk) {
  pushComponents(walk.lookup.candidate, walk.remaining);
  if (walk.lookup.candidate.front() != '/') {
    // A relative path starts where the process stands, which it names from
    // "/" down so that each directory of it is checked in turn.
    std::string here;
    if (const int error = workingDirectory(here); error != 0) {
      refuse(walk, failedAt(walk.lookup, SpoolRefusal::noWorkingDirectory, "", error, false),
             false);
      return;
    }
    pushComponents(here, walk.remaining);
  }
  const OpenedEntry root = openRoot();
  if (root.descriptor < 0) {
    refuse(walk, failedAt(walk.lookup, SpoolRefusal::missing, "/", root.error, false), false);
    return;
  }
  enter(walk, "/", root);
  if (const SpoolRefusal refusal = directoryRefusal(root.status);
      refusal != SpoolRefusal::none &&
      !refuse(walk, refusedFor(walk.lookup, refusal, "/", root.status, false), true)) {
    return;
  }
  while (!walk.remaining.empty()) {
    if (!step(walk)) {
      return;
    }
  }
  if (walk.wayOnly) {
    // The directory the walk stands in is the one asked for.
    if (walk.every == nullptr && walk.lookup.refusal == SpoolRefusal::none) {
      walk.lookup.at = walk.at;
      walk.lookup.atSpool = true;
      walk.lookup.owner = walk.levels.back().status.owner;
      walk.lookup.mode = walk.levels.back().status.mode;
      walk.lookup.descriptor = walk.directory;
      walk.directory = -1;
    }
    return;
  }
  // Only a candidate with no name of its own ends here; forming one never
  // does.
  refuse(walk, failedAt(walk.lookup, SpoolRefusal::notDirectory, walk.at, 0, true), false);
}

// Runs `walk` and closes the directory it stood in.
void walkAndClose(Walk& walk) {
  walkFromTheTop(walk);
  if (walk.directory >= 0) {
    close(walk.directory);
    walk.directory = -1;
  }
}

}  // namespace

SpoolLookup walkToSpool(SpoolLookup lookup, bool keepDescriptor) {
  Walk walk;
  walk.lookup = std::move(lookup);
  walk.keep = keepDescriptor;
  walkAndClose(walk);
  return std::move(walk.lookup);
}

SpoolLookup openTrustedDirectory(std::string_view path) {
  Walk walk;
  walk.lookup.candidate = path;
  walk.wayOnly = true;
  if (path.empty()) {
    walk.lookup.refusal = SpoolRefusal::empty;
    return walk.lookup;
  }
  walkAndClose(walk);
  return std::move(walk.lookup);
}

std::vector<SpoolLookup> walkToSpoolEveryRefusal(const SpoolLookup& lookup) {
  std::vector<SpoolLookup> every;
  Walk walk;
  walk.lookup = lookup;
  walk.every = &every;
  walkAndClose(walk);
  return every;
}

}  // namespace zel
