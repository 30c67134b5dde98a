// parseCounter, the dropped counter's reading, on fuzzed file content.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "hook/platform/unicode.h"
#include "hook/spool/spool.h"

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The integer that ASCII-only text holds, by the counter's syntax, worked
// out digit by digit in a wider type.
std::optional<int64_t> expectedAscii(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isAsciiSpace(text.back())) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    if (value > (static_cast<__int128>(1) << 63)) {
      return std::nullopt;
    }
  }
  value = negative ? -value : value;
  if (value > INT64_MAX || value < INT64_MIN) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

std::string decimal(int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view bytes = zel::fuzz::bytesOf(data, size);
  const std::optional<int64_t> value = zel::parseCounter(bytes);
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    FUZZ_CHECK(value == expectedAscii(bytes));
  }
  if (value) {
    FUZZ_CHECK(zel::isValidUtf8(bytes));
    // The written form reads back, with or without white space around it.
    const std::string text = decimal(*value);
    FUZZ_CHECK(zel::parseCounter(text) == value);
    FUZZ_CHECK(zel::parseCounter(" \t" + text + "\n\u2028") == value);
    FUZZ_CHECK(!zel::parseCounter(text + "x"));
    // The digits of the value (without leading zeros) are in the input.
    const std::string magnitude = *value < 0 ? text.substr(1) : text;
    FUZZ_CHECK(bytes.find(magnitude) != std::string_view::npos);
  }
  return 0;
}
