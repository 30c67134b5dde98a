// What the checker saw in the spool: each entry's life under its name, from
// when it appeared to when it went, and how.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::check {

// How an entry came to hold its name.
enum class Arrival {
  renamed,  // Renamed to it (IN_MOVED_TO): placed in one step.
  created,  // Created under it (IN_CREATE): by link, or opened to be written.
  listed,   // Found by listing the directory, without inotify.
};

// How an entry left its name.
enum class Departure {
  present,   // Still there when the checker last looked.
  renamed,   // Renamed away (IN_MOVED_FROM): claimed.
  removed,   // Unlinked by its name (IN_DELETE).
  replaced,  // Another entry was renamed onto its name.
  unlisted,  // Missing from a listing, without inotify.
  cleared,   // Removed by the checker itself, before the restart.
};

// One entry under one name, from its arrival to its departure.
struct Life {
  std::string name;
  double appeared = 0;          // Seconds since the check began.
  double went = 0;              // When it departed; meaningless while present.
  uint64_t arrivalOrder = 0;    // Order of the arrival among all changes seen.
  uint64_t departureOrder = 0;  // Order of the departure; equal orders came at one look.
  Arrival arrival = Arrival::listed;
  Departure departure = Departure::present;
  bool written = false;  // Modified, or closed after writing, after it appeared.
  bool opened = false;   // Opened by a process after it appeared (inotify only).
  bool regular = false;  // A regular file when first looked at.
  mode_t mode = 0;       // Permission bits when first looked at.
  uid_t owner = 0;
  int64_t size = 0;
  std::optional<std::string> bytes;  // Its content as last read (requests and responses).
  // Where it was renamed from, relative to the spool, when that was inside
  // the spool's tree (inotify only); empty otherwise.
  std::string renamedFrom;
};

// Everything seen in one run.
struct Timeline {
  std::vector<Life> lives;  // In the order they appeared.
  bool inotify = false;     // Changes came from inotify, in their order.
  bool overflowed = false;  // inotify lost changes (IN_Q_OVERFLOW).
};

// Returns the lives under `name`, oldest first.
std::vector<const Life*> livesOf(const Timeline& timeline, const std::string& name);

}  // namespace zel::check
