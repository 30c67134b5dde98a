#include "text/text.h"

#include <utf8proc.h>

#include <cstdio>
#include <optional>

#include "hook/platform/unicode.h"

namespace zel::text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
  // High nibble first, so the byte 0xAF becomes "af".
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Whether `scalar` may change how a line looks or reads without showing
// itself: a C0 or C1 control, a format character (category Cf, such as the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069, U+200E,
// U+200F and U+061C), or a line or paragraph separator.
bool isHidden(char32_t scalar) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

void appendScalarEscape(std::string& out, char32_t scalar) {
  char digits[16];
  // Lower-case hex; the largest scalar, U+10FFFF, needs ten characters plus the terminator, which
  // fits in 16. If snprintf fails, nothing is appended.
  const int length = std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(scalar));
  out.append(digits, length > 0 ? static_cast<size_t>(length) : 0);
}

// Appends `unit`, a UTF-16 code unit, as \uXXXX.
void appendJsonUnit(std::string& out, unsigned unit) {
  out += "\\u";
  appendHexByte(out, static_cast<unsigned char>(unit >> 8));
  appendHexByte(out, static_cast<unsigned char>(unit & 0xFF));
}

// Appends `scalar` as JSON escapes: one \uXXXX, or a surrogate pair above
// U+FFFF.
void appendJsonEscape(std::string& out, char32_t scalar) {
  // Scalars up to U+FFFF fit in one UTF-16 unit.
  if (scalar <= 0xFFFF) {
    appendJsonUnit(out, scalar);
    return;
  }
  // Worked example: U+E0001 gives above = 0xD0001, so the high unit is 0xD800 + 0x340 = 0xDB40 and
  // the low unit is 0xDC00 + 0x001 = 0xDC01.
  const unsigned above = static_cast<unsigned>(scalar) - 0x10000;
  appendJsonUnit(out, 0xD800 + (above >> 10));
  appendJsonUnit(out, 0xDC00 + (above & 0x3FF));
}

// Appends `text` as the inside of a JSON string; returns whether it was
// valid UTF-8.
bool appendJsonText(std::string& out, std::string_view text) {
  bool valid = true;
  for (size_t position = 0; position < text.size();) {
    const size_t start = position;
    const std::optional<char32_t> scalar = nextScalar(text, position);
    // The loop depends on nextScalar moving `position` forward even when it fails; each failed
    // read adds one U+FFFD.
    if (!scalar) {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      valid = false;
      continue;
    }
    switch (*scalar) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (isHidden(*scalar)) {
          appendJsonEscape(out, *scalar);
        } else {
          // Visible characters are copied as their original bytes, so they are not escaped.
          out.append(text.substr(start, position - start));
        }
    }
  }
  return valid;
}

bool needsNoQuoting(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == ',' || c == '@' ||
         c == '%' || c == '=';
}

}  // namespace

std::string shellQuoted(std::string_view text) {
  // Empty text starts out not plain, so it is returned as ''.
  bool plain = !text.empty();
  for (const char c : text) {
    plain = plain && needsNoQuoting(c);
  }
  if (plain) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote, then reopens the quote.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string octal(mode_t mode) {
  // The mask drops the file-type bits. The loop fills the last digit from bits 0 to 2, so 04711
  // reads "4711".
  const unsigned bits = mode & 07777;
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = static_cast<char>('0' + ((bits >> (3 * (3 - i))) & 7));
  }
  return text;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t position = 0; position < text.size();) {
    const size_t start = position;
    const std::optional<char32_t> scalar = nextScalar(text, position);
    if (!scalar) {
      out += "\\x";
      // Only the byte where the failed read began is written as \xNN.
      appendHexByte(out, static_cast<unsigned char>(text[start]));
    } else if (isHidden(*scalar)) {
      appendScalarEscape(out, *scalar);
    } else {
      out.append(text.substr(start, position - start));
    }
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view key, std::string_view text) {
  out += '"';
  out += key;
  out += "\":\"";
  const bool valid = appendJsonText(out, text);
  out += '"';
  // The hex covers every byte of the text, not just the bad ones: "a\xFFb" gives "61ff62".
  if (!valid) {
    out += ",\"";
    out += key;
    out += "_hex\":\"";
    for (const char c : text) {
      appendHexByte(out, static_cast<unsigned char>(c));
    }
    out += '"';
  }
}

std::string wrap(std::string_view text, size_t width, std::string_view indent, size_t column) {
  std::string out;
  bool lineStart = true;
  for (size_t at = 0; at < text.size();) {
    // Splits on single spaces; runs of spaces produce empty words, which are skipped.
    const size_t space = text.find(' ', at);
    const std::string_view word =
        text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    at = space == std::string_view::npos ? text.size() : space + 1;
    if (word.empty()) {
      continue;
    }
    // Never breaks before the first word of a line, so an overlong word stays whole. The 1 is the
    // joining space. With width 7, "three" after "one two" (column 7) gives 7 + 1 + 5 > 7, so it
    // breaks and the column resets to the indent's size.
    if (!lineStart && column + 1 + word.size() > width) {
      out += '\n';
      out += indent;
      column = indent.size();
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
  }
  return out;
}

}  // namespace zel::text
