// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>

namespace zel {

// Fills `size` bytes at `out` from the secure random source. Returns false,
// with the bytes left unspecified, when the source cannot be read.
bool secureRandomBytes(void* out, size_t size);

}  // namespace zel
