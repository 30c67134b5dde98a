// Reading single short string values out of the raw payload without
// parsing it as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// A value found by scanStringValueAt, and where its key stands.
struct ScannedValue {
  std::string value;
  size_t at = 0;  // The offset of the quoted key in the text searched.
};

// Returns the string value of the first occurrence of `"key"` in `in`,
// provided the quoted key lies wholly within the first `limit` bytes (all of
// `in` without a limit) and is followed by optional blanks (space, tab, line
// feed, carriage return), a colon, optional blanks and a double-quoted run of
// 1 to 128 bytes, each an ASCII letter, digit, "_" or "-". Absent otherwise;
// a later occurrence of the key is never examined.
std::optional<std::string> scanStringValue(std::string_view key, std::string_view in,
                                           std::optional<int64_t> limit);

// Returns what scanStringValue returns, with the offset of the quoted key;
// absent where scanStringValue is.
std::optional<ScannedValue> scanStringValueAt(std::string_view key, std::string_view in,
                                              std::optional<int64_t> limit);

// Returns the payload's item id as the relays take it, the first
// "tool_use_id" anywhere in `payload` (scanStringValue without a limit),
// with its key's offset; absent when there is none (a random id is drawn).
std::optional<ScannedValue> scanItemId(std::string_view payload);

// Returns the first offset at which `pattern` stands whole within `in`, or
// npos when there is none. The pattern is compared directly at each start
// offset, in increasing order; nothing is indexed.
size_t findPattern(std::string_view in, std::string_view pattern);

// Returns the offset of the first `"tool_input"` in `payload`, or the
// payload's length when there is none. Keys of the request itself stand
// before it; whatever follows may be the tool's own input.
int64_t toolInputKeyLimit(std::string_view payload);

}  // namespace zel
