#include "hook/payload/scan.h"

#include <algorithm>
#include <cstring>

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

size_t findPattern(std::string_view in, std::string_view pattern) {
  const size_t length = pattern.size();
  if (length < 2) {
    return in.find(pattern);
  }
  if (in.size() < length) {
    return std::string_view::npos;
  }
  const size_t last = in.size() - length;  // the last start offset
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const auto first = static_cast<unsigned char>(pattern[0]);
  const auto second = static_cast<unsigned char>(pattern[1]);

  // Sixteen start offsets at a time: compare the pattern's first two bytes
  // at each, then the rest where both agree. Payloads full of quotes (JSON
  // written as a string) would stop a search for the first byte alone at
  // nearly every offset.
  using Lanes = unsigned char __attribute__((vector_size(16)));
  constexpr size_t kLanes = sizeof(Lanes);
  const Lanes firsts = Lanes{} + first;
  const Lanes seconds = Lanes{} + second;
  size_t offset = 0;
  for (; offset + kLanes <= last + 1; offset += kLanes) {
    // Offsets up to offset + 15 are start offsets, so the bytes up to
    // offset + 16 lie within `in`.
    Lanes here;
    Lanes next;
    std::memcpy(&here, bytes + offset, kLanes);
    std::memcpy(&next, bytes + offset + 1, kLanes);
    const auto agree = (here == firsts) & (next == seconds);
    uint64_t halves[2];
    std::memcpy(halves, &agree, sizeof halves);
    if ((halves[0] | halves[1]) == 0) {
      continue;
    }
    for (size_t lane = 0; lane < kLanes; ++lane) {
      if (agree[lane] != 0 &&
          std::memcmp(bytes + offset + lane + 2, pattern.data() + 2, length - 2) == 0) {
        return offset + lane;
      }
    }
  }
  for (; offset <= last; ++offset) {
    if (bytes[offset] == first &&
        std::memcmp(bytes + offset + 1, pattern.data() + 1, length - 1) == 0) {
      return offset;
    }
  }
  return std::string_view::npos;
}

std::optional<std::string> scanStringValue(std::string_view key, std::string_view in,
                                           std::optional<int64_t> limit) {
  std::optional<ScannedValue> scanned = scanStringValueAt(key, in, limit);
  if (!scanned) {
    return std::nullopt;
  }
  return std::move(scanned->value);
}

std::optional<ScannedValue> scanStringValueAt(std::string_view key, std::string_view in,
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
  const size_t match = findPattern(in.substr(0, static_cast<size_t>(end)), pattern);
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
  return ScannedValue{std::string(in.substr(start, k - start)), match};
}

int64_t toolInputKeyLimit(std::string_view payload) {
  const size_t marker = findPattern(payload, R"("tool_input")");
  return static_cast<int64_t>(marker == std::string_view::npos ? payload.size() : marker);
}

std::optional<ScannedValue> scanItemId(std::string_view payload) {
  return scanStringValueAt("tool_use_id", payload, std::nullopt);
}

}  // namespace zel
