#include "text/text.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zel::text {
namespace {

TEST(ShellQuoted, PlainWordsStayQuotedOthersPasteBack) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"/home/ann/Zel/attention.hooks", "/home/ann/Zel/attention.hooks"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"x;rm -rf /", "'x;rm -rf /'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shellQuoted(c.text), c.quoted) << c.text;
  }
}

TEST(Octal, PermissionBitsWithSetIdAndStickyBits) {
  EXPECT_EQ(octal(S_IFDIR | 0755), "0755");
  EXPECT_EQ(octal(S_IFDIR | 01777), "1777");
  EXPECT_EQ(octal(S_IFREG | 04711), "4711");
  EXPECT_EQ(octal(0), "0000");
}

// What printable escapes is what could break a line or hide in it.
TEST(Printable, ControlCharactersAndBadBytesCannotBreakALine) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {"two\nlines", "two\\u{a}lines"},
      {"esc\x1b[31m", "esc\\u{1b}[31m"},
      {"bad\xFF", "bad\\xff"},
      {"c1\xC2\x9B", "c1\\u{9b}"},
      {"del\x7F", "del\\u{7f}"},
      // Format characters that reorder or hide what follows: the
      // bidirectional controls, marks and isolates, and invisible ones.
      {"evil\u202Etxt.exe", "evil\\u{202e}txt.exe"},
      {"\u202A\u202B\u202C\u202D", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\u200E\u200F\u061C", "\\u{200e}\\u{200f}\\u{61c}"},
      {"zero\u200Bwidth\uFEFF", "zero\\u{200b}width\\u{feff}"},
      {"line\u2028para\u2029", "line\\u{2028}para\\u{2029}"},
      // Marks, letters and symbols that show themselves stay as they are.
      {"e\u0301 \u05D0 \u2713", "e\u0301 \u05D0 \u2713"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown);
  }
}

std::string jsonObject(std::string_view text) {
  std::string out = "{";
  appendJsonString(out, "text", text);
  return out + "}";
}

// A JSON string reads back as the text, every byte that is not UTF-8 as
// U+FFFD with the exact bytes in hexadecimal beside it, and nothing that a
// terminal would act on or that would reorder a line is written raw.
TEST(AppendJsonString, EscapesEveryHiddenCharacterAndKeepsTheBytesOfBadOnes) {
  const struct {
    std::string text;
    std::string written;  // Between the quotes.
    std::string hex;      // Empty: no text_hex.
  } cases[] = {
      {"plain caf\xC3\xA9 \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xF0\x9F\x98\x80", ""},
      {"quote\" back\\ nl\n tab\t cr\r", "quote\\\" back\\\\ nl\\n tab\\t cr\\r", ""},
      {"bell\x07 del\x7F", "bell\\u0007 del\\u007f", ""},
      {std::string("nul\0x", 5), "nul\\u0000x", ""},
      // The C1 controls: U+009B is a terminal's CSI, like ESC [.
      {"csi\xC2\x9B"
       "31m \xC2\x80\xC2\x9F",
       "csi\\u009b31m \\u0080\\u009f", ""},
      // Format characters: bidirectional overrides, marks and isolates,
      // invisible ones, and one above U+FFFF as a surrogate pair.
      {"evil\u202Etxt.exe", "evil\\u202etxt.exe", ""},
      {"\u200E\u200F\u061C\u2066\u2069", "\\u200e\\u200f\\u061c\\u2066\\u2069", ""},
      {"zero\u200Bwidth\uFEFF", "zero\\u200bwidth\\ufeff", ""},
      {"tag\U000E0001", "tag\\udb40\\udc01", ""},
      {"line\u2028para\u2029", "line\\u2028para\\u2029", ""},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "61ff62"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "eda080"},  // a surrogate's bytes
  };
  for (const auto& c : cases) {
    const std::string object = jsonObject(c.text);
    std::string expected = "{\"text\":\"" + c.written + "\"";
    if (!c.hex.empty()) {
      expected += ",\"text_hex\":\"" + c.hex + "\"";
    }
    EXPECT_EQ(object, expected + "}") << ::testing::PrintToString(c.text);
    const nlohmann::json parsed = nlohmann::json::parse(object, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << object;
    if (c.hex.empty()) {
      EXPECT_EQ(parsed["text"], c.text) << object;
    }
  }
}

TEST(Wrap, BreaksAtSpacesAndKeepsLongWordsWhole) {
  struct Case {
    std::string_view text;
    size_t width;
    std::string_view wrapped;
  };
  const Case cases[] = {
      {"one two three", 80, "one two three"},
      {"one two three", 7, "one two\n  three"},
      {"one two three", 8, "one two\n  three"},
      {"one  two", 3, "one\n  two"},
      {"averyveryverylongword x", 5, "averyveryverylongword\n  x"},
      {"", 5, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(wrap(test.text, test.width, "  "), test.wrapped) << test.text;
  }
  EXPECT_EQ(wrap("one two", 10, "    ", 6), "one\n    two");
}

}  // namespace
}  // namespace zel::text
