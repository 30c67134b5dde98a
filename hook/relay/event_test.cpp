/*
 * Tests pin the event relay byte for byte. They cover which scalars a name keeps and where it is
 * cut, and how a file name shrinks to 255 bytes. They also cover how seconds become milliseconds
 * and the exact envelope bytes. The last test checks that itemIdOrigin and itemId agree on the id.
 */
#include "hook/relay/event.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(SanitizedEventName, KeepsLettersMarksAndNumbers) {
  const std::string forty(40, 'a');
  const struct {
    std::optional<std::string_view> name;
    std::string expected;
  } cases[] = {
      {"PreToolUse", "PreToolUse"},
      {"pre-tool_use-2", "pretooluse2"},
      {"../etc/pass.wd", "etcpasswd"},
      {"", "unknown"},
      {std::nullopt, "unknown"},
      {"-_.!/ ", "unknown"},
      {"\xCE\xB1\xCE\xB2\xD0\x96\xD9\xA3", "\xCE\xB1\xCE\xB2\xD0\x96\xD9\xA3"},  // αβЖ٣
      {"go\xF0\x9F\x9A\x80!", "go"},                                             // emoji dropped
      {"a\xFF\xC3"
       "b",
       "ab"},                       // invalid UTF-8
      {"-\xCC\x81x", "\xCC\x81x"},  // a combining mark stays without its base
      {"a\xE2\x80\x8D"
       "b\xEE\x80\x80",
       "ab"},  // ZWJ (format) and private use dropped
      {std::string_view(forty), std::string(32, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizedEventName(c.name), c.expected) << ::testing::PrintToString(c.name);
  }
  // The twenty dropped hyphens do not count toward the 32, so all 32 kept scalars are letters.
  const std::string hyphensFirst = std::string(20, '-') + forty;
  EXPECT_EQ(sanitizedEventName(hyphensFirst), std::string(32, 'a'));
  // The cut counts scalars, not bytes: 40 four-byte letters keep 32 of them.
  std::string wide;
  for (int i = 0; i < 40; ++i) {
    wide += "\xF0\x9D\x90\x80";  // U+1D400 MATHEMATICAL BOLD CAPITAL A
  }
  // 32 kept scalars of 4 bytes each make the first 128 bytes.
  EXPECT_EQ(sanitizedEventName(wide), wide.substr(0, 128));
}

TEST(EventFileName, FitsInTheLongestFileName) {
  // The name has the layout evt-NAME-ID.json.
  EXPECT_EQ(eventFileName("Stop", "t-1"), "evt-Stop-t-1.json");
  std::string wide;
  for (int i = 0; i < 32; ++i) {
    wide += "\xF0\x9D\x90\x80";
  }
  const std::string id(128, 'i');
  const std::string name = eventFileName(wide, id);
  EXPECT_LE(name.size(), 255u);
  // 255 - 138 fixed bytes leaves room for 29 four-byte scalars, cut whole.
  EXPECT_EQ(name, "evt-" + wide.substr(0, size_t{29} * 4) + "-" + id + ".json");
  // 32 one-byte letters plus 138 fixed bytes make 170, under 255, so nothing is cut.
  EXPECT_EQ(eventFileName(std::string(32, 'a'), id).size(), 170u);
}

TEST(EpochMilliseconds, TruncatesTowardZero) {
  // 1700000000.1239 times 1000 is about 1700000000123.9, which truncates to 1700000000123.
  EXPECT_EQ(epochMilliseconds(1700000000.1239), 1700000000123);
  EXPECT_EQ(epochMilliseconds(-1.5), -1500);
  EXPECT_EQ(epochMilliseconds(-0.0009), 0);
  // 1e300 times 1000 lies far above 2^63 and is clamped. NaN gives 0 instead of reaching the cast.
  EXPECT_EQ(epochMilliseconds(1e300), INT64_MAX);
  EXPECT_EQ(epochMilliseconds(-1e300), INT64_MIN);
  EXPECT_EQ(epochMilliseconds(std::nan("")), 0);
}

TEST(EventEnvelope, ExactBytes) {
  // The lambda assembles the whole envelope the way the header describes: head, body, then a
  // closing brace.
  const auto eventEnvelope = [](int64_t milliseconds, std::string_view payload) {
    return eventEnvelopeHead(milliseconds) + std::string(eventEnvelopeBody(payload)) + "}";
  };
  EXPECT_EQ(eventEnvelope(1700000000123, R"({"a":1})"),
            R"({"zel":1,"t":1700000000123,"p":{"a":1}})");
  EXPECT_EQ(eventEnvelope(5, ""), R"({"zel":1,"t":5,"p":null})");
  // The payload is neither validated nor escaped: bytes that are not JSON, with a newline, go in
  // as they are.
  EXPECT_EQ(eventEnvelope(-1500, "x\n"), "{\"zel\":1,\"t\":-1500,\"p\":x\n}");
  // The explicit length of 21 keeps the NUL byte in the expected string.
  EXPECT_EQ(eventEnvelope(0, std::string_view("\0", 1)),
            std::string("{\"zel\":1,\"t\":0,\"p\":\0}", 21));
}

TEST(SanitizedEventName, NoNameGivesTheDefault) {
  EXPECT_EQ(sanitizedEventName(std::nullopt), defaultEventName);
}

// Where the id comes from, as the doctor tells it; itemId takes the same id.
TEST(ItemIdOrigin, TextToolInputOrRandom) {
  // In the third case the tool_use_id inside tool_input comes first and is the one taken, even
  // though "d" follows outside. A numeric tool_use_id is no usable string, so that case draws at
  // random.
  const struct {
    std::string payload;
    IdSource source;
    std::string id;
  } cases[] = {
      {R"({"tool_use_id":"a","tool_input":{}})", IdSource::text, "a"},
      {R"({"tool_input":{"x":[1]},"tool_use_id":"b"})", IdSource::text, "b"},
      {R"({"tool_input":{"x":{"tool_use_id":"c"}},"tool_use_id":"d"})", IdSource::toolInput, "c"},
      {R"({"tool_use_id":1})", IdSource::random, ""},
      {"", IdSource::random, ""},
  };
  for (const auto& c : cases) {
    const IdOrigin origin = itemIdOrigin(c.payload);
    EXPECT_EQ(origin.source, c.source) << c.payload;
    EXPECT_EQ(origin.id, c.id) << c.payload;
    const std::optional<std::string> taken = itemId(c.payload);
    // ASSERT stops the case here, because the size and value checks below would dereference an
    // absent id.
    ASSERT_TRUE(taken) << c.payload;
    if (c.source == IdSource::random) {
      // randomIdBytes of 8 gives 16 hexadecimal digits.
      EXPECT_EQ(taken->size(), static_cast<size_t>(2 * randomIdBytes)) << c.payload;
    } else {
      EXPECT_EQ(*taken, c.id) << c.payload;
    }
  }
}

}  // namespace
}  // namespace zel
