// Watching the spool: on Linux through inotify, which reports every change
// in order; elsewhere by listing the directory at each look, which sees
// arrivals and departures but not how they happened. With inotify the
// directories below the spool (the companion's own) are watched too, for
// where the files renamed into the spool came from.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "companion-check/timeline.h"

namespace zel::check {

// A spool under watch and what was seen in it so far.
struct Watch {
  std::string spool;
  int inotify = -1;    // The inotify descriptor; -1 when the directory is listed.
  int64_t origin = 0;  // The monotonic clock at the start, in nanoseconds.
  uint64_t order = 0;
  Timeline timeline;
  std::map<std::string, size_t, std::less<>> present;  // Name to its life in the timeline.
  std::map<int, std::string> directories;              // inotify watch to its path below the spool.
  std::map<uint32_t, std::string> movedFrom;           // A rename's cookie to the path it left.
};

// Starts watching `spool` (a directory that exists). Uses inotify on Linux
// when it can be set up and `inotify` allows it, listing otherwise. Times
// count from `origin`.
Watch startWatch(const std::string& spool, int64_t origin, bool inotify = true);

// Takes in every change since the last look: reads inotify's queue, or
// lists the directory. Reads the attributes of each request and response
// that arrives, and its bytes (at most 1 MiB and one byte more).
void look(Watch& watch);

// Returns the seconds since the watch's origin.
double secondsSince(int64_t origin);

// Closes the inotify descriptor.
void endWatch(Watch& watch);

}  // namespace zel::check
