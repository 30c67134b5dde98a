#include "hook/payload/scan.h"

#include <vector>

#include <gtest/gtest.h>

namespace zel {
namespace {

struct ScanCase {
  const char* what;
  std::string payload;
  std::optional<std::string> expected;
};

TEST(ScanStringValue, ToolUseIdWithoutLimit) {
  const std::string value128(128, 'a');
  const std::string value129(129, 'a');
  const ScanCase cases[] = {
      {"plain member", R"({"tool_use_id":"toolu_01-AbZ9"})", "toolu_01-AbZ9"},
      {"blanks around the colon", "{\"tool_use_id\" :\n\t\"x-1\"}", "x-1"},
      {"carriage return before the colon", "{\"tool_use_id\"\r:\"id\"}", "id"},
      {"number value", R"({"tool_use_id":42})", std::nullopt},
      {"null value", R"({"tool_use_id":null})", std::nullopt},
      {"empty string", R"({"tool_use_id":""})", std::nullopt},
      {"value with a space", R"({"tool_use_id":"a b"})", std::nullopt},
      {"escaped quote", R"({"tool_use_id":"a\"b"})", std::nullopt},
      {"non-ASCII value", "{\"tool_use_id\":\"caf\xC3\xA9\"}", std::nullopt},
      {"form feed is no blank", "{\"tool_use_id\":\f\"id\"}", std::nullopt},
      {"key in capitals", R"({"TOOL_USE_ID":"id"})", std::nullopt},
      {"key as a string value first", R"({"a":"tool_use_id","tool_use_id":"real"})", std::nullopt},
      {"nested first wins", R"({"in":{"tool_use_id":"inner"},"tool_use_id":"outer"})", "inner"},
      {"no closing quote", R"({"tool_use_id":"abc)", std::nullopt},
      {"128 characters", R"({"tool_use_id":")" + value128 + R"("})", value128},
      {"129 characters", R"({"tool_use_id":")" + value129 + R"("})", std::nullopt},
      {"empty payload", "", std::nullopt},
      {"ends after the key", R"({"tool_use_id")", std::nullopt},
      {"ends after the colon", R"({"tool_use_id":)", std::nullopt},
      {"ends after blanks", R"({"tool_use_id": )", std::nullopt},
      {"ends after the opening quote", R"({"tool_use_id":")", std::nullopt},
      {"bare word without quotes", R"({tool_use_id:"id"})", std::nullopt},
      {"NUL bytes around", std::string("\0{\"tool_use_id\":\"n\"}\0", 21), "n"},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scanStringValue("tool_use_id", c.payload, std::nullopt), c.expected) << c.what;
  }
}

TEST(ScanStringValue, LimitBoundsOnlyTheKey) {
  // Bytes 1 to 11 hold the quoted key; the value lies beyond byte 12.
  const std::string payload = R"({"tool_name":"Bash"})";
  ASSERT_EQ(payload.size(), 20u);
  const struct {
    std::optional<int64_t> limit;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "Bash"}, {12, "Bash"},        {11, std::nullopt},
      {0, std::nullopt},      {-1, std::nullopt},  {INT64_MIN, std::nullopt},
      {21, "Bash"},           {INT64_MAX, "Bash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanStringValue("tool_name", payload, c.limit), c.expected)
        << "limit " << c.limit.value_or(-999);
  }
}

TEST(ScanStringValue, MatchAfterLimitIsNotSought) {
  // The first occurrence crosses the limit, so nothing is found even though
  // a later one would not matter either.
  const std::string payload = R"({"x":1,"tool_name":"A","tool_name":"B"})";
  EXPECT_EQ(scanStringValue("tool_name", payload, 10), std::nullopt);
}

TEST(ToolInputKeyLimit, FirstMarkerOrLength) {
  const struct {
    std::string payload;
    int64_t expected;
  } cases[] = {
      {"", 0},
      {"short", 5},
      {R"("tool_input")", 0},
      {R"({"a":1,"tool_input":{"tool_input":2}})", 7},
      {R"({"tool_inputs":1})", 17},
      {R"({tool_input:1})", 14},
      {R"({"TOOL_INPUT":1})", 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolInputKeyLimit(c.payload), c.expected) << c.payload;
  }
}

// The item id's key offset: where the first usable tool_use_id stands.
TEST(ScanItemId, TheFirstUsableOccurrenceAndItsOffset) {
  const struct {
    const char* what;
    std::string payload;
    std::optional<std::string> id;
    size_t at;
  } cases[] = {
      {"before the tool input", R"({"tool_use_id":"a","tool_input":{}})", "a", 1},
      {"no tool input", R"({"x":1,"tool_use_id":"b"})", "b", 7},
      {"inside the tool input", R"({"tool_input":{"tool_use_id":"c"}})", "c", 15},
      {"after the tool input", R"({"tool_input":{},"tool_use_id":"d"})", "d", 17},
      {"first occurrence is unusable", R"({"tool_use_id":1,"tool_input":{"tool_use_id":"e"}})",
       std::nullopt, 0},
      {"none", R"({"tool_input":{}})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const std::optional<ScannedValue> scanned = scanItemId(c.payload);
    ASSERT_EQ(scanned.has_value(), c.id.has_value()) << c.what;
    if (scanned) {
      EXPECT_EQ(scanned->value, *c.id) << c.what;
      EXPECT_EQ(scanned->at, c.at) << c.what;
      EXPECT_EQ(scanStringValue("tool_use_id", c.payload, std::nullopt), c.id) << c.what;
    }
  }
}

// What a sweep of findPattern against a plain search met.
struct Sweep {
  int found = 0;
  int missed = 0;
};

// Puts each of `inserts` at every offset of buffers of every length up to
// `maxLength`, built of each of `fillers` repeated, and checks that
// findPattern finds `pattern` where string_view::find does. Lengths end both
// inside and on the edge of 16-offset blocks. Stops at the first
// disagreement.
Sweep sweepAgainstAPlainSearch(const std::string& pattern, const std::vector<std::string>& inserts,
                               const std::vector<std::string>& fillers, size_t maxLength) {
  Sweep sweep;
  for (const std::string& filler : fillers) {
    for (size_t length = 0; length <= maxLength; ++length) {
      std::string base;
      while (base.size() < length) {
        base += filler;
      }
      base.resize(length);
      for (size_t at = 0; at <= length; ++at) {
        for (const std::string& inserted : inserts) {
          std::string text = base;
          text.replace(at, std::min(inserted.size(), length - at), inserted);
          text.resize(length);
          const size_t expected = std::string_view(text).find(pattern);
          const size_t actual = findPattern(text, pattern);
          if (actual != expected) {
            ADD_FAILURE() << "findPattern gave " << actual << ", a plain search " << expected
                          << ": pattern of " << pattern.size() << " bytes starting " << std::hex
                          << static_cast<int>(static_cast<unsigned char>(pattern[0])) << std::dec
                          << ", filler of " << filler.size() << " bytes, length " << length
                          << ", at " << at;
            return sweep;
          }
          ++(expected == std::string_view::npos ? sweep.missed : sweep.found);
        }
      }
    }
  }
  return sweep;
}

TEST(FindPattern, AgreesWithAPlainSearchAtEveryOffset) {
  // Fillers dense in the pattern's first byte, or its first two, put
  // candidates in every lane of a 16-offset block; the pattern, or a copy
  // with its last byte changed, stands at each offset in turn.
  const std::string pattern = R"("tool_use_id")";
  std::string nearMiss = pattern;
  nearMiss.back() = 'x';
  sweepAgainstAPlainSearch(pattern, {pattern, nearMiss}, {"\"", "\"t", "ab", "\"tool_use_i"}, 70);
  EXPECT_EQ(findPattern("abc", ""), 0u);
  EXPECT_EQ(findPattern("\xFF\x80", "\x80"), 1u);
  EXPECT_EQ(findPattern("abc", "c"), 2u);
  EXPECT_EQ(findPattern("", "c"), std::string_view::npos);
}

TEST(FindPattern, BytesOf0x80AndAboveAgreeWithAPlainSearch) {
  // Patterns and buffers with bytes of 0x80 and above, compared as bytes
  // whatever the sign of char. Each pattern, or a copy with one byte's top
  // bit flipped (a candidate that a compare of signed or 7-bit values would
  // take), stands at every offset, amid fillers of the pattern's first
  // bytes, of those bytes with their top bit flipped, and of mixed high and
  // low bytes.
  const std::string patterns[] = {
      "\x80\x81",
      "\xFF\xFF\xFF",
      "\"\xC3\xA9\"",
      "\xE2\x80\x9Ctool\xE2\x80\x9D",
      "a\xFF",
      std::string("\xFF\x00\x7F", 3),
      "\x7F\x80\x7F\x80\x7F\x80\x7F\x80\x7F\x80\x7F\x80\x7F\x80\x7F\x80\x7F",
  };
  const auto flipped = [](std::string text, size_t at) {
    text[at] = static_cast<char>(static_cast<unsigned char>(text[at]) ^ 0x80);
    return text;
  };
  Sweep all;
  for (const std::string& pattern : patterns) {
    const Sweep sweep = sweepAgainstAPlainSearch(
        pattern,
        {pattern, flipped(pattern, 0), flipped(pattern, 1), flipped(pattern, pattern.size() - 1)},
        {pattern.substr(0, 1), pattern.substr(0, 2), flipped(flipped(pattern.substr(0, 2), 0), 1),
         std::string("\x7F\x80\xFF\x00\x01", 5)},
        50);
    all.found += sweep.found;
    all.missed += sweep.missed;
  }
  // The table holds both matches and misses.
  EXPECT_GT(all.found, 1000);
  EXPECT_GT(all.missed, 1000);
}

}  // namespace
}  // namespace zel
