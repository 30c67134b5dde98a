#include "hook/platform/clock.h"

#include <time.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

// Reads `clock` into `now`; false when it cannot be read. On Linux the
// kernel is asked directly: the C library would go through the vDSO, whose
// first use in a process maps its code and the kernel's clock pages, three
// page faults or more, and on a virtual machine's paravirtual clock about
// 0.1 ms, where a system call costs a microsecond. A run reads the clock a
// few times, so the vDSO never pays for itself.
bool readClock(clockid_t clock, timespec& now) {
#if defined(__linux__)
  return syscall(SYS_clock_gettime, clock, &now) == 0;
#else
  return clock_gettime(clock, &now) == 0;
#endif
}

}  // namespace

double wallClockSeconds() {
  timespec now{};
  if (!readClock(CLOCK_REALTIME, now)) {
    return 0;
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<int64_t> monotonicNanoseconds() {
  timespec now{};
  if (!readClock(kWaitClock, now)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace zel
