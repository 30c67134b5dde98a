// scanStringValue with fuzzed keys, limits and payloads. Input: the key, a
// NUL, the limit as decimal text (empty for none), a NUL, the payload.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "hook/payload/scan.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isValueByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

// The value as the payload's text defines it: the first quoted key anywhere,
// which must end within the limit, then blanks, a colon, blanks and a quoted
// run of 1 to 128 value bytes.
std::optional<std::string> expected(std::string_view key, std::string_view in,
                                    std::optional<int64_t> limit) {
  const std::string pattern = "\"" + std::string(key) + "\"";
  const size_t first = in.find(pattern);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t keyEnd = first + pattern.size();
  if (limit && (*limit < 0 || static_cast<uint64_t>(*limit) < keyEnd)) {
    return std::nullopt;
  }
  std::string_view rest = in.substr(keyEnd);
  while (!rest.empty() && isBlank(rest.front())) {
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != ':') {
    return std::nullopt;
  }
  rest.remove_prefix(1);
  while (!rest.empty() && isBlank(rest.front())) {
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != '"') {
    return std::nullopt;
  }
  rest.remove_prefix(1);
  const size_t closing = rest.find('"');
  if (closing == std::string_view::npos || closing == 0 || closing > 128) {
    return std::nullopt;
  }
  const std::string_view value = rest.substr(0, closing);
  for (const char c : value) {
    if (!isValueByte(c)) {
      return std::nullopt;
    }
  }
  return std::string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view rest = zel::fuzz::bytesOf(data, size);
  const std::string_view key = zel::fuzz::takeField(rest);
  const std::string_view limitText = zel::fuzz::takeField(rest);
  const std::string_view in = rest;
  std::optional<int64_t> limit;
  int64_t parsed = 0;
  const auto [end, error] =
      std::from_chars(limitText.data(), limitText.data() + limitText.size(), parsed);
  if (!limitText.empty() && error == std::errc() && end == limitText.data() + limitText.size()) {
    limit = parsed;
  }

  const std::optional<std::string> value = zel::scanStringValue(key, in, limit);
  FUZZ_CHECK(value == expected(key, in, limit));
  if (value) {
    // 1 to 128 bytes of the alphabet, quoted in the payload after the key.
    FUZZ_CHECK(!value->empty() && value->size() <= 128);
    for (const char c : *value) {
      FUZZ_CHECK(isValueByte(c));
    }
    const size_t keyAt = in.find("\"" + std::string(key) + "\"");
    FUZZ_CHECK(keyAt != std::string_view::npos);
    FUZZ_CHECK(in.find("\"" + *value + "\"", keyAt + key.size() + 2) != std::string_view::npos);
    // A key found within a limit is found without one too.
    FUZZ_CHECK(zel::scanStringValue(key, in, std::nullopt) == value);
  }
  // A limit at or past the payload's end is no limit.
  const auto whole = static_cast<int64_t>(in.size());
  FUZZ_CHECK(zel::scanStringValue(key, in, whole) == zel::scanStringValue(key, in, std::nullopt));
  return 0;
}
