/*
 * Builds a Timeline of the spool's followed entries, either from inotify events or by comparing
 * each directory listing with what is present. startWatch sets up inotify, or falls back to
 * listing when it cannot, and takes a first look; each later look drains the queue or lists again,
 * and endWatch closes the descriptor. Every change goes through arrive and depart, which keep
 * `present` mapping each current name to the index of its open life, while `order` numbers each
 * event or listing. Directories below the spool are watched only to learn, by rename cookie, where
 * a file renamed into the spool came from.
 */
#include "companion-check/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#ifdef __linux__
#include <sys/inotify.h>
#endif

#include "hook/io/io.h"
#include "hook/platform/clock.h"
#include "hook/relay/response.h"
#include "hook/spool/names.h"

namespace zel::check {

namespace {

// The entries the checks follow: events, requests, responses and hooks'
// temporary files.
bool followed(std::string_view name) {
  const names::EntryKind kind = names::entryKind(name);
  return kind == names::EntryKind::event || kind == names::EntryKind::request ||
         kind == names::EntryKind::response || kind == names::EntryKind::temporary;
}

// Requests and responses are read; events are not, so that every opening
// of an event that inotify reports is the companion's.
bool readable(std::string_view name) {
  const names::EntryKind kind = names::entryKind(name);
  return kind == names::EntryKind::request || kind == names::EntryKind::response;
}

// Reads the attributes at the time of the look, not of the change: an entry already gone by then
// fails lstat and keeps its defaults (not regular, mode 0, no bytes).
void readEntry(const std::string& spool, Life& life) {
  const std::string path = spool + "/" + life.name;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return;
  }
  life.regular = S_ISREG(status.st_mode);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so a 0600 file
  // gives 0600.
  life.mode = status.st_mode & 07777;
  life.owner = status.st_uid;
  life.size = status.st_size;
  if (!life.regular || !readable(life.name)) {
    return;
  }
  // O_NOFOLLOW fails the open if the name became a symbolic link after lstat, and O_NONBLOCK keeps
  // it from waiting should the name now be a FIFO.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return;
  }
  std::optional<std::string> bytes = readAllCapped(descriptor, responseCap + 1);
  // A failed read leaves any bytes from an earlier read in place.
  if (bytes) {
    life.bytes = std::move(bytes);
  }
  close(descriptor);
}

// A name not present, such as one never followed or already gone, is ignored; otherwise its life
// is closed with the current order, so all departures in one listing share an order.
void depart(Watch& watch, std::string_view name, Departure departure) {
  const auto found = watch.present.find(name);
  if (found == watch.present.end()) {
    return;
  }
  // present holds indices rather than pointers, since lives grows by push_back and its elements
  // may move.
  Life& life = watch.timeline.lives[found->second];
  life.departure = departure;
  life.went = secondsSince(watch.origin);
  life.departureOrder = watch.order;
  watch.present.erase(found);
}

void arrive(Watch& watch, const std::string& name, Arrival arrival) {
  // A new life under a name still present first closes the old one as replaced, as when a file is
  // renamed onto a name already there.
  depart(watch, name, Departure::replaced);
  Life life;
  life.name = name;
  life.appeared = secondsSince(watch.origin);
  life.arrivalOrder = watch.order;
  life.arrival = arrival;
  readEntry(watch.spool, life);
  // The index is taken before push_back, so it is the new life's position.
  watch.present[name] = watch.timeline.lives.size();
  watch.timeline.lives.push_back(std::move(life));
}

// Without change events, a look compares the directory with present: new followed names arrive and
// missing ones leave; one order value serves the whole listing, so its changes cannot be ordered
// among themselves.
void list(Watch& watch) {
  DIR* directory = opendir(watch.spool.c_str());
  if (directory == nullptr) {
    return;
  }
  ++watch.order;
  // A sorted set makes new arrivals enter the timeline in name order.
  std::set<std::string, std::less<>> names;
  while (const dirent* entry = readdir(directory)) {
    if (followed(entry->d_name)) {
      names.insert(entry->d_name);
    }
  }
  closedir(directory);
  for (const std::string& name : names) {
    if (!watch.present.contains(name)) {
      arrive(watch, name, Arrival::listed);
    }
  }
  // Names to remove are gathered first, since depart erases from present while the loop walks it.
  std::vector<std::string> gone;
  for (const auto& [name, index] : watch.present) {
    if (!names.contains(name)) {
      gone.push_back(name);
    }
  }
  for (const std::string& name : gone) {
    depart(watch, name, Departure::unlisted);
  }
}

#ifdef __linux__
// IN_ONLYDIR makes the watch fail unless the path is a directory.
constexpr uint32_t kSpoolChanges = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY |
                                   IN_CLOSE_WRITE | IN_OPEN | IN_ONLYDIR;
// Below the spool only directories and renames matter.
constexpr uint32_t kBelowChanges = IN_CREATE | IN_MOVED_FROM | IN_ONLYDIR;

// Watches the directory `path` below the spool (relative to it).
void watchBelow(Watch& watch, const std::string& path) {
  const int added =
      inotify_add_watch(watch.inotify, (watch.spool + "/" + path).c_str(), kBelowChanges);
  // A failed watch is not recorded, so renames out of that directory give no source.
  if (added >= 0) {
    watch.directories[added] = path;
  }
}

// A change in a directory below the spool: a new directory is watched in
// its turn, and a rename out of it is kept for the rename into the spool
// that carries the same cookie.
void changeBelow(Watch& watch, const std::string& directory, uint32_t mask, uint32_t cookie,
                 const std::string& name) {
  const std::string path = directory + "/" + name;
  if ((mask & IN_CREATE) != 0 && (mask & IN_ISDIR) != 0) {
    watchBelow(watch, path);
  } else if ((mask & IN_MOVED_FROM) != 0) {
    watch.movedFrom[cookie] = path;
  }
}

void change(Watch& watch, uint32_t mask, uint32_t cookie, const std::string& name) {
  // Every event, followed or not, takes its own order number.
  ++watch.order;
  if ((mask & IN_Q_OVERFLOW) != 0) {
    watch.timeline.overflowed = true;
    return;
  }
  // Directories in the spool are not lives; a new one is watched so that renames out of it can be
  // traced.
  if ((mask & IN_ISDIR) != 0) {
    if ((mask & IN_CREATE) != 0) {
      watchBelow(watch, name);
    }
    return;
  }
  // Recorded before the followed check, so the source is known even when the name that left is not
  // followed.
  if ((mask & IN_MOVED_FROM) != 0) {
    watch.movedFrom[cookie] = name;  // Where a file renamed into the spool came from.
  }
  if (!followed(name)) {
    return;
  }
  if ((mask & IN_MOVED_TO) != 0) {
    arrive(watch, name, Arrival::renamed);
    const auto source = watch.movedFrom.find(cookie);
    if (source != watch.movedFrom.end()) {
      // back() is the life arrive just pushed, so the source lands on the right life.
      watch.timeline.lives.back().renamedFrom = source->second;
    }
  } else if ((mask & IN_CREATE) != 0) {
    arrive(watch, name, Arrival::created);
  } else if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
    const auto found = watch.present.find(name);
    if (found != watch.present.end()) {
      Life& life = watch.timeline.lives[found->second];
      life.written = true;
      readEntry(watch.spool, life);
    }
  } else if ((mask & IN_OPEN) != 0) {
    const auto found = watch.present.find(name);
    if (found != watch.present.end()) {
      watch.timeline.lives[found->second].opened = true;
    }
  } else if ((mask & IN_MOVED_FROM) != 0) {
    depart(watch, name, Departure::renamed);
  } else if ((mask & IN_DELETE) != 0) {
    depart(watch, name, Departure::removed);
  }
}

// Reads until the nonblocking descriptor has nothing left; each record is an inotify_event
// followed by len bytes of padded name.
void drain(Watch& watch) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(watch.inotify, buffer, sizeof buffer);
    if (got <= 0) {
      return;  // EAGAIN: nothing more for now.
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      const auto below = watch.directories.find(event->wd);
      // The overflow event names no watch, and the spool's own watch is not in directories, so
      // both go to change; nameless events below concern the watched directory itself and are
      // dropped.
      if ((event->mask & IN_Q_OVERFLOW) != 0 || below == watch.directories.end()) {
        change(watch, event->mask, event->cookie, name);
      } else if (!name.empty()) {
        changeBelow(watch, below->second, event->mask, event->cookie, name);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Watches the directories already below the spool, down to `depth` levels.
void watchExisting(Watch& watch, const std::string& path, int depth) {
  // Called with depth 2, it watches directories one and two levels below; deeper ones are watched
  // only when created later, through changeBelow.
  DIR* directory = opendir((watch.spool + (path.empty() ? "" : "/" + path)).c_str());
  if (directory == nullptr) {
    return;
  }
  std::vector<std::string> below;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    // Skipping . and .. keeps the spool and its parent from being watched as below it.
    if (name != "." && name != ".." && entry->d_type == DT_DIR) {
      below.push_back(path.empty() ? std::string(name) : path + "/" + std::string(name));
    }
  }
  closedir(directory);
  for (const std::string& inner : below) {
    watchBelow(watch, inner);
    if (depth > 1) {
      watchExisting(watch, inner, depth - 1);
    }
  }
}
#endif

}  // namespace

double secondsSince(int64_t origin) {
  const std::optional<int64_t> now = monotonicNanoseconds();
  // Returns 0 when the clock cannot be read.
  return now ? static_cast<double>(*now - origin) / 1e9 : 0;
}

Watch startWatch(const std::string& spool, int64_t origin, bool inotify) {
  Watch watch;
  watch.spool = spool;
  watch.origin = origin;
#ifdef __linux__
  // Nonblocking, so drain's read returns when the queue is empty instead of waiting.
  watch.inotify = inotify ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  // If the spool itself cannot be watched, the descriptor is dropped and the watch lists instead.
  if (watch.inotify >= 0 && inotify_add_watch(watch.inotify, spool.c_str(), kSpoolChanges) < 0) {
    close(watch.inotify);
    watch.inotify = -1;
  }
  if (watch.inotify >= 0) {
    watchExisting(watch, "", 2);
  }
#else
  (void)inotify;
#endif
  watch.timeline.inotify = watch.inotify >= 0;
  // Without inotify this first listing records entries already in the spool, as listed, at order
  // 1.
  look(watch);
  return watch;
}

void look(Watch& watch) {
#ifdef __linux__
  if (watch.inotify >= 0) {
    drain(watch);
    // overflowed is never cleared, so after one overflow every look also lists the directory to
    // bring present back in line with it.
    if (!watch.timeline.overflowed) {
      return;
    }
  }
#endif
  list(watch);
}

void endWatch(Watch& watch) {
  // Resetting to -1 makes a second call do nothing.
  if (watch.inotify >= 0) {
    close(watch.inotify);
    watch.inotify = -1;
  }
}

}  // namespace zel::check
