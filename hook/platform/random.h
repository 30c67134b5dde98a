// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zel {

// Fills `size` bytes at `out` from the secure random source. Returns false,
// with the bytes left unspecified, when the source cannot be read.
bool secureRandomBytes(void* out, size_t size);

// Returns 2 * `bytes` lowercase hexadecimal digits from the secure random
// source; empty text when `bytes` is 0 or less. Absent when the source fails.
std::optional<std::string> randomHex(int64_t bytes);

}  // namespace zel
