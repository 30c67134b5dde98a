/*
 * Tests insideToolInput, which tells whether an offset in a payload lies within the value of the
 * top-level "tool_input" member. The first test takes each key offset from scanItemId and expects
 * an answer that follows the nesting of braces and brackets outside strings, not the key's
 * position. The second test probes single offsets at and around that value's braces.
 */
#include "hook/payload/nesting.h"

#include <gtest/gtest.h>

#include "hook/payload/scan.h"

namespace zel {
namespace {

// Where the first "tool_use_id" stands, the id the hook takes, and whether
// it lies inside the tool's input by nesting, whatever its position.
TEST(InsideToolInput, NestingNotPosition) {
  const struct {
    const char* what;
    std::string payload;
    bool inside;
  } cases[] = {
      {"before the tool input", R"({"tool_use_id":"a","tool_input":{}})", false},
      {"no tool input", R"({"x":1,"tool_use_id":"b"})", false},
      {"inside the tool input", R"({"tool_input":{"tool_use_id":"c"}})", true},
      {"after the tool input", R"({"tool_input":{},"tool_use_id":"d"})", false},
      {"after a tool input with nested members",
       R"({"tool_input":{"a":{"b":[1,{"c":"}"}]},"s":"]]}}"},"tool_use_id":"e"})", false},
      {"deep inside", R"({"tool_input":{"a":[{"b":{"tool_use_id":"f"}}]}})", true},
      {"inside an array as the tool input", R"({"tool_input":[{"tool_use_id":"g"}]})", true},
      {"a brace in a string does not close the input",
       R"({"tool_input":{"s":"}","tool_use_id":"h"}})", true},
      {"an escaped quote does not end the string",
       R"({"tool_input":{"s":"\"}"},"tool_use_id":"i"})", false},
      {"an escaped backslash ends before the quote",
       R"({"tool_input":{"s":"\\"},"tool_use_id":"j"})", false},
      {"blanks around the colon", "{\"tool_input\" \n:\t {\"tool_use_id\":\"k\"}}", true},
      {"tool_input as a value is no key", R"({"name":"tool_input","x":{"tool_use_id":"l"}})",
       false},
      {"tool_input nested elsewhere is not the tool's input",
       R"({"other":{"tool_input":{"tool_use_id":"m"}}})", false},
      {"a string as the tool input", R"({"tool_input":"x","tool_use_id":"n"})", false},
      {"a second tool_input key", R"({"tool_input":{},"tool_input":{"tool_use_id":"o"}})", true},
      {"an input never closed", R"({"tool_input":{"a":[{"tool_use_id":"p")", true},
      {"a key written with an escape", R"({"tool\u005finput":{"tool_use_id":"q"}})", false},
      {"not an object at the top", R"([{"tool_input":{"tool_use_id":"r"}}])", false},
      {"stray closers", R"(]]}}{"tool_input":{"tool_use_id":"s"}})", true},
  };
  for (const auto& c : cases) {
    const std::optional<ScannedValue> scanned = scanItemId(c.payload);
    // A case without a usable id ends the test here, before scanned->at is read from an empty
    // optional.
    ASSERT_TRUE(scanned.has_value()) << c.what;
    // The offset passed is that of the key's opening quote, not of its value.
    EXPECT_EQ(insideToolInput(c.payload, scanned->at), c.inside) << c.what;
  }
}

TEST(InsideToolInput, OffsetsAroundTheValue) {
  const std::string payload = R"({"tool_input":{"a":1},"b":2})";
  // Searching from 1 skips the outer brace at 0, giving open = 14; the first '}' is the inner
  // value's, at 20, since no string here holds a brace.
  const size_t open = payload.find('{', 1);
  const size_t close = payload.find('}');
  EXPECT_FALSE(insideToolInput(payload, 0));
  EXPECT_FALSE(insideToolInput(payload, open));  // the brace that opens it
  // The span counted inside runs from open + 1 to close inclusive, 15 to 20, so the opening brace
  // is outside but the closing brace is inside.
  EXPECT_TRUE(insideToolInput(payload, open + 1));
  EXPECT_TRUE(insideToolInput(payload, close));  // the brace that closes it
  EXPECT_FALSE(insideToolInput(payload, close + 1));
  // Offsets at or past the end, npos among them, give false.
  EXPECT_FALSE(insideToolInput(payload, payload.size()));
  EXPECT_FALSE(insideToolInput(payload, std::string::npos));
  EXPECT_FALSE(insideToolInput("", 0));
}

}  // namespace
}  // namespace zel
