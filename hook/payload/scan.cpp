#include "hook/payload/scan.h"

#include <algorithm>

namespace zel {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isValueByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

constexpr size_t kMaxValue = 128;

}  // namespace

std::optional<std::string> scanStringValue(std::string_view key, std::string_view in,
                                           std::optional<int64_t> limit) {
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern += '"';
  pattern += key;
  pattern += '"';

  // The quoted key must lie within the first `end` bytes.
  const auto size = static_cast<int64_t>(in.size());
  const int64_t end = limit ? std::min(*limit, size) : size;
  if (end < static_cast<int64_t>(pattern.size())) {
    return std::nullopt;
  }
  const size_t match = in.substr(0, static_cast<size_t>(end)).find(pattern);
  if (match == std::string_view::npos) {
    return std::nullopt;
  }

  // From here on the payload's end bounds the scan, not the limit.
  size_t k = match + pattern.size();
  while (k < in.size() && isBlank(in[k])) {
    ++k;
  }
  if (k == in.size() || in[k] != ':') {
    return std::nullopt;
  }
  ++k;
  while (k < in.size() && isBlank(in[k])) {
    ++k;
  }
  if (k == in.size() || in[k] != '"') {
    return std::nullopt;
  }
  ++k;
  const size_t start = k;
  while (k < in.size() && isValueByte(in[k])) {
    if (k - start == kMaxValue) {
      return std::nullopt;
    }
    ++k;
  }
  if (k == in.size() || in[k] != '"' || k == start) {
    return std::nullopt;
  }
  return std::string(in.substr(start, k - start));
}

int64_t toolInputKeyLimit(std::string_view payload) {
  const size_t marker = payload.find(R"("tool_input")");
  return static_cast<int64_t>(marker == std::string_view::npos ? payload.size() : marker);
}

}  // namespace zel
