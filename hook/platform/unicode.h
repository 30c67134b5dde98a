// Unicode character properties and UTF-8 decoding, from utf8proc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Decodes the UTF-8 scalar that starts at `position` in `text` and moves
// `position` past it. On an invalid or truncated sequence returns absent
// and moves `position` by one byte, so a caller can skip bad bytes.
// Surrogates and overlong forms are invalid.
std::optional<char32_t> nextScalar(std::string_view text, size_t& position);

// Returns whether `text` is entirely valid UTF-8.
bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of `scalar` to `out`.
void appendUtf8(std::string& out, char32_t scalar);

// Returns whether `scalar` has a general category of letter (L*), mark (M*)
// or number (N*).
bool isLetterMarkOrNumber(char32_t scalar);

// Returns whether `scalar` is white space or a line break: general category
// Z (Zs, Zl, Zp), U+0009 to U+000D, or U+0085.
bool isWhiteSpaceOrLineBreak(char32_t scalar);

// Returns whether the last scalar of `text` is valid UTF-8 with the grapheme
// cluster break property Prepend, which joins it with whatever follows into
// one user-perceived character. False for empty text.
bool endsWithPrepend(std::string_view text);

}  // namespace zel
