#include "hook/platform/unicode.h"

#include <utf8proc.h>

namespace zel {

std::optional<char32_t> nextScalar(std::string_view text, size_t& position) {
  const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + position);
  const auto left = static_cast<utf8proc_ssize_t>(text.size() - position);
  utf8proc_int32_t scalar = -1;
  const utf8proc_ssize_t used = utf8proc_iterate(start, left, &scalar);
  if (used <= 0 || scalar < 0) {
    position += 1;
    return std::nullopt;
  }
  position += static_cast<size_t>(used);
  return static_cast<char32_t>(scalar);
}

bool isValidUtf8(std::string_view text) {
  size_t position = 0;
  while (position < text.size()) {
    if (!nextScalar(text, position)) {
      return false;
    }
  }
  return true;
}

void appendUtf8(std::string& out, char32_t scalar) {
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
}

// ASCII scalars are answered without utf8proc's tables: a lookup there
// reads three arrays spread over some hundred kilobytes, and each page of
// them that the program touches is a page fault at every run. In ASCII the
// letters and digits are the only letters, marks and numbers, and the space
// is the only space separator.

bool isLetterMarkOrNumber(char32_t scalar) {
  if (scalar < 0x80) {
    return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') ||
           (scalar >= '0' && scalar <= '9');
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool isWhiteSpaceOrLineBreak(char32_t scalar) {
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) {
    return true;
  }
  if (scalar < 0x80) {
    return scalar == ' ';
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool endsWithPrepend(std::string_view text) {
  // A UTF-8 scalar is at most four bytes: find where the last one starts by
  // stepping back over continuation bytes, then decode it and require that
  // it reaches exactly the end.
  size_t start = text.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
      break;
    }
  }
  size_t position = start;
  const std::optional<char32_t> scalar = nextScalar(text, position);
  // No ASCII scalar is a prepended concatenation mark.
  if (!scalar || position != text.size() || *scalar < 0x80) {
    return false;
  }
  const utf8proc_property_t* property =
      utf8proc_get_property(static_cast<utf8proc_int32_t>(*scalar));
  return property->boundclass == UTF8PROC_BOUNDCLASS_PREPEND;
}

}  // namespace zel
