// The wait for the companion's response file and its relay to standard
// output.
#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

// The response file's size limit; a larger one is never relayed.
constexpr int64_t responseCap = 1048576;

// Polls every 25 ms for the response to the request `id` in `directory`
// until `seconds` (at most longestWait) have passed on the monotonic clock,
// and writes the first content it reads, unchanged, to standard output (to a
// file whole or not at all, as writeWholeOrNothing does). Writes nothing on
// timeout or when standard output fails.
void awaitResponse(std::string_view directory, std::string_view id, double seconds);

}  // namespace zel
