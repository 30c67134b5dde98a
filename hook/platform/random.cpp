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

std::optional<std::string> randomHex(int64_t bytes) {
  std::string text;
  if (bytes <= 0) {
    return text;
  }
  std::string raw(static_cast<size_t>(bytes), '\0');
  if (!secureRandomBytes(raw.data(), raw.size())) {
    return std::nullopt;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  text.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace zel
