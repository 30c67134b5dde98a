// Clocks the program reads: the wall clock for event time stamps and a
// monotonic clock for the response deadline.
#pragma once

#include <cstdint>
#include <optional>

namespace zel {

// Returns the wall clock as seconds since the Unix epoch, with the fraction
// of a second; 0 when the clock cannot be read.
double wallClockSeconds();

// Returns nanoseconds on a clock that never goes back, is not moved by
// changes of the wall-clock time and does not advance while the computer
// sleeps (CLOCK_UPTIME_RAW on macOS, CLOCK_MONOTONIC on Linux); absent when
// the clock cannot be read.
std::optional<int64_t> monotonicNanoseconds();

}  // namespace zel
