/*
 * Tests pin the UTF-8 decoder and the three property predicates, first against fixed cases and
 * then against utf8proc's own tables for every ASCII scalar. Strict decoding is checked through
 * isValidUtf8. Skipping is checked through the positions nextScalar leaves. Categories are checked
 * with sample scalars on both sides of each answer, and Prepend with whole, truncated and broken
 * sequences at the end of a text.
 */
#include "hook/platform/unicode.h"

#include <utf8proc.h>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(Unicode, StrictDecoding) {
  // Each rejected case stands for one kind of bad sequence. The last case is built with an
  // explicit length of 3 so that its NUL byte stays in the text, and it shows that an embedded NUL
  // is valid UTF-8.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", true},  // é ✓ 😀
      {"\xC3", false},                                 // truncated
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xED\xA0\x80", false},                         // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                     // beyond U+10FFFF
      {"\xFF", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
  }
}

TEST(Unicode, NextScalarSkipsOneBadByte) {
  const std::string text =
      "\xFF"
      "a";
  // A bad byte moves the position by exactly one, from 0 to 1, so the next call decodes 'a' and
  // leaves the position at 2.
  size_t position = 0;
  EXPECT_EQ(nextScalar(text, position), std::nullopt);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(nextScalar(text, position), U'a');
  EXPECT_EQ(position, 2u);
}

TEST(Unicode, Categories) {
  for (const char32_t c :
       {U'a', U'Z', U'7', U'\u0301', U'\u03A9', U'\u0663', U'\u00BD', U'\u4E2D'}) {
    EXPECT_TRUE(isLetterMarkOrNumber(c)) << static_cast<uint32_t>(c);
  }
  // These are punctuation, a space, a joiner, an emoji, a private-use scalar, an unassigned scalar
  // and NUL, and none of them has an L, M or N category.
  for (const char32_t c :
       {U'-', U'_', U'.', U'/', U' ', U'\u200D', U'\U0001F600', U'\uE000', U'\u0378', U'\0'}) {
    EXPECT_FALSE(isLetterMarkOrNumber(c)) << static_cast<uint32_t>(c);
  }
  // The no-break space, the ideographic space and the line and paragraph separators count through
  // their Z categories, and tab through carriage return and U+0085 count through the explicit
  // ranges.
  for (const char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u2028',
                           U'\u2029', U'\u3000'}) {
    EXPECT_TRUE(isWhiteSpaceOrLineBreak(c)) << static_cast<uint32_t>(c);
  }
  // The zero width space and the byte order mark are format characters, not category Z, so they
  // get false even though they look blank.
  for (const char32_t c : {U'0', U'+', U'\u200B', U'\uFEFF', U'\0'}) {
    EXPECT_FALSE(isWhiteSpaceOrLineBreak(c)) << static_cast<uint32_t>(c);
  }
}

TEST(Unicode, EndsWithPrepend) {
  // Only the last scalar matters: the path in front of U+0600 does not change the answer.
  EXPECT_TRUE(endsWithPrepend("/tmp/a\xD8\x80"));  // U+0600 ARABIC NUMBER SIGN
  EXPECT_TRUE(endsWithPrepend("\xE0\xB5\x8E"));    // U+0D4E MALAYALAM LETTER DOT REPH
  EXPECT_FALSE(endsWithPrepend(""));
  EXPECT_FALSE(endsWithPrepend("/tmp/a"));
  // A lone lead byte, or a sequence that ends in a stray continuation byte, leaves no valid last
  // scalar, so the answer is false.
  EXPECT_FALSE(endsWithPrepend("\xD8"));          // truncated sequence
  EXPECT_FALSE(endsWithPrepend("\xD8\x80\x80"));  // stray continuation byte
}

// ASCII is answered without utf8proc's tables: every ASCII scalar gets the
// answer that its category in those tables gives.
TEST(Unicode, AsciiAnswersAsTheTablesDo) {
  // All 128 ASCII scalars, NUL included, are checked one by one, so any shortcut for ASCII must
  // match the tables at every value.
  for (char32_t scalar = 0; scalar < 0x80; ++scalar) {
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    const bool letterMarkOrNumber =
        category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
        category == UTF8PROC_CATEGORY_LT || category == UTF8PROC_CATEGORY_LM ||
        category == UTF8PROC_CATEGORY_LO || category == UTF8PROC_CATEGORY_MN ||
        category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME ||
        category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
        category == UTF8PROC_CATEGORY_NO;
    const bool separator = category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
                           category == UTF8PROC_CATEGORY_ZP;
    EXPECT_EQ(isLetterMarkOrNumber(scalar), letterMarkOrNumber) << static_cast<uint32_t>(scalar);
    // U+0085 lies outside ASCII, so only the Z categories and 0x09 to 0x0D make up the expected
    // answer here.
    EXPECT_EQ(isWhiteSpaceOrLineBreak(scalar), separator || (scalar >= 0x09 && scalar <= 0x0D))
        << static_cast<uint32_t>(scalar);
    // A one-byte string hands endsWithPrepend exactly this scalar, and it also holds NUL, which a
    // C string literal could not.
    const std::string text(1, static_cast<char>(scalar));
    EXPECT_EQ(endsWithPrepend(text),
              utf8proc_get_property(static_cast<utf8proc_int32_t>(scalar))->boundclass ==
                  UTF8PROC_BOUNDCLASS_PREPEND)
        << static_cast<uint32_t>(scalar);
  }
}

}  // namespace
}  // namespace zel
