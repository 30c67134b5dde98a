// The wait for the companion's response file and its relay to standard
// output.
#pragma once

#include <cstdint>
#include <string_view>

#include "hook/process.h"

namespace zel {

// The response file's size limit; a larger one is never relayed.
constexpr int64_t responseCap = 1048576;

// Polls every 25 ms for `directory`/res-`id`.json until the wait from
// `arguments` runs out on the monotonic clock, and writes the first
// content it reads, unchanged, to standard output (to a file whole or not
// at all, as writeWholeOrNothing does). Writes nothing on timeout or when
// standard output fails. With `watchPresence` (the companion was found
// holding its presence file) it also looks at that file about once a
// second, and ends the wait with no output, as at the deadline, once looks
// have found nobody holding it for presenceGraceSeconds on end.
void awaitResponse(std::string_view directory, std::string_view id, const Arguments& arguments,
                   bool watchPresence);

// Where the wait of readWait comes from.
enum class WaitSource {
  missing,     // No "--wait", or nothing after it: the default.
  unreadable,  // A value that is no number greater than 0: the default.
  clamped,     // A number above the longest wait: the longest wait.
  taken,       // The number as given.
};

// The wait that readWait found, and where it came from.
struct WaitReading {
  double seconds = 0;
  WaitSource source = WaitSource::missing;
  std::string_view value;  // The value after "--wait"; empty when missing.
};

// The wait without a readable "--wait", and the longest wait, in seconds.
constexpr double defaultWait = 125;
constexpr double longestWait = 600;

// Returns the wait in seconds from the value after the first "--wait" in
// `arguments`, read as POSIX strtod does in the POSIX locale: a number
// greater than 0 and finite, at most longestWait. Returns defaultWait for a
// missing, empty, blank-led, unparsable or partly parsed value, or one out
// of range; the source says which.
WaitReading readWait(const Arguments& arguments);

// Returns the seconds of readWait(`arguments`).
double waitSeconds(const Arguments& arguments);

}  // namespace zel
