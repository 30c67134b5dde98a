// Text for people and for JSON: the helpers the doctor and the companion
// check share to show paths, commands and what they saw, safely, in a
// terminal line or a JSON string.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::text {

// Returns `text` as one shell word: unchanged when it holds only characters
// that need no quoting, otherwise in single quotes (a quote inside becomes
// '\''). Empty text gives ''.
std::string shellQuoted(std::string_view text);

// Returns the permission bits of `mode`, with the set-id and sticky bits, as
// four octal digits, such as "0755" or "1777".
std::string octal(mode_t mode);

// Returns `text` for a line of the text form: bytes that are not UTF-8
// become \xNN; C0 and C1 controls, format characters (Unicode category Cf,
// the bidirectional controls among them) and line and paragraph separators
// become \u{X}, X in lower-case hexadecimal; everything else stays.
std::string printable(std::string_view text);

// Appends `"key":"text"` to `out`, `text` escaped for JSON, followed by
// `,"key_hex":"..."` when `text` is not valid UTF-8 (each invalid byte shows
// as U+FFFD in the text). The characters printable escapes are written as
// \uXXXX escapes (a pair of them above U+FFFF), so that no control or
// format character reaches a terminal that shows the JSON.
void appendJsonString(std::string& out, std::string_view key, std::string_view text);

// Returns `text` broken at spaces into lines of at most `width` columns,
// the first starting at `column`, each after it with `indent`; a word longer
// than a line stays whole. Ends without a line feed.
std::string wrap(std::string_view text, size_t width, std::string_view indent, size_t column = 0);

}  // namespace zel::text
