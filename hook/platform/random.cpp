#include "hook/platform/random.h"

#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include <algorithm>

namespace zel {

bool secureRandomBytes(void* out, size_t size) {
  // getentropy serves both systems (getrandom(2) on Linux, the kernel's
  // entropy pool on macOS, declared in <sys/random.h> there) and never
  // blocks once the pool is seeded; it hands out at most 256 bytes per call.
  // macOS also offers arc4random_buf, which cannot fail; getentropy is
  // preferred because it is the same call on both systems and a failure
  // still ends the caller's work quietly instead of using weak bytes.
  constexpr size_t kMaxPerCall = 256;
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    const size_t step = std::min(size, kMaxPerCall);
    if (getentropy(bytes, step) != 0) {
      return false;
    }
    bytes += step;
    size -= step;
  }
  return true;
}

}  // namespace zel
