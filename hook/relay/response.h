// The wait for the companion's response file and its relay to standard
// output.
#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

// The response file's size limit; a larger one is never relayed.
constexpr int64_t responseCap = 1048576;

// Polls every 25 ms for the response to the request `id` in the spool open
// at `directory` (its descriptor) until `seconds` (at most longestWait) have passed on the
// monotonic clock, and writes the first content it reads, unchanged, to standard output (to a file
// whole or not at all, as writeWholeOrNothing does). Writes nothing on timeout or when standard
// output fails. With `watchPresence` (the companion was found holding its presence file) it also
// looks at that file about once a second, and ends the wait with no output, as at the deadline,
// once looks have found nobody holding it for presenceGraceSeconds on end.
void awaitResponse(int directory, std::string_view id, double seconds, bool watchPresence);

}  // namespace zel
