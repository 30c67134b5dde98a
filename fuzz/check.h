// Property checks for the fuzz targets: a broken property aborts, so that
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Aborts with the failed condition's text when `condition` is false.
#define FUZZ_CHECK(condition)                                                                     \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      (void)std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (false)

namespace zel::fuzz {

// Returns the fuzzer's input as bytes.
inline std::string_view bytesOf(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Returns the text before the first NUL of `rest` and moves `rest` past that
// NUL (to its end when there is none).
inline std::string_view takeField(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

}  // namespace zel::fuzz
