#include "hook/platform/clock.h"

#include <time.h>

namespace zel {

namespace {

#if defined(__APPLE__)
// Stops while the machine sleeps, unlike CLOCK_MONOTONIC on macOS, which
// goes on counting; CLOCK_UPTIME_RAW is also not slewed by time
// adjustments. Available since macOS 10.12.
constexpr clockid_t kWaitClock = CLOCK_UPTIME_RAW;
#else
// Stops while the machine sleeps on Linux (CLOCK_BOOTTIME would not).
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
#endif

}  // namespace

double wallClockSeconds() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0;
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<int64_t> monotonicNanoseconds() {
  timespec now{};
  if (clock_gettime(kWaitClock, &now) != 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace zel
