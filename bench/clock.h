// The clock the benchmark drivers time their runs with.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zel::bench {

// Returns nanoseconds on the monotonic clock; ends the driver with status 1
// when the clock cannot be read, since no figure would mean anything then.
inline int64_t nowNanoseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    std::perror("clock_gettime");
    std::exit(1);
  }
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace zel::bench
