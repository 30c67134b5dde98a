/*
 * Tests passThroughCause on payloads that vary key order, letter case, nesting in tool_input,
 * escaped strings and bytes that are not JSON. Each case also checks that both values are read
 * whichever key decides, and that passesThrough agrees with the key.
 */
#include "hook/relay/permission.h"

#include <gtest/gtest.h>

#include "hook/payload/scan.h"

namespace zel {
namespace {

TEST(PassesThrough, OnlyKeysBeforeTheToolInput) {
  using enum PassThroughKey;
  const struct {
    const char* what;
    std::string payload;
    PassThroughKey key;
    std::string value;  // of the key that decided
  } cases[] = {
      {"interactive tool", R"({"tool_name":"AskUserQuestion","tool_input":{}})", toolName,
       "AskUserQuestion"},
      {"plan mode exit", R"({"tool_name":"ExitPlanMode","permission_mode":"default"})", toolName,
       "ExitPlanMode"},
      {"pass-through mode", R"({"permission_mode":"auto","tool_name":"Bash"})", permissionMode,
       "auto"},
      {"accept edits", R"({"permission_mode":"acceptEdits","tool_name":"Write"})", permissionMode,
       "acceptEdits"},
      {"bypass", R"({"permission_mode":"bypassPermissions","tool_name":"Write"})", permissionMode,
       "bypassPermissions"},
      {"tool and mode both", R"({"permission_mode":"auto","tool_name":"ExitPlanMode"})", toolName,
       "ExitPlanMode"},
      {"ordinary", R"({"permission_mode":"default","tool_name":"Bash","tool_input":{}})", none, ""},
      {"letter case", R"({"tool_name":"askuserquestion","permission_mode":"Auto"})", none, ""},
      {"names inside the tool input",
       R"({"tool_name":"mcp","tool_input":{"tool_name":"AskUserQuestion","permission_mode":"auto"}})",
       none, ""},
      {"payload starts with the marker", R"("tool_input":{},"tool_name":"AskUserQuestion")", none,
       ""},
      {"escaped names in a string",
       R"({"tool_name":"Edit","tool_input":{"s":"{\"tool_name\":\"AskUserQuestion\"}"}})", none,
       ""},
      {"no keys", "{}", none, ""},
      {"not JSON", "\x01\xFF", none, ""},
  };
  for (const auto& c : cases) {
    const PassThrough cause = passThroughCause(c.payload);
    // The limit and both scans are computed again here, so the stored values are compared with
    // what the scanner itself returns.
    const int64_t limit = toolInputKeyLimit(c.payload);
    // Both values read, whichever decided.
    EXPECT_EQ(cause.toolName, scanStringValue("tool_name", c.payload, limit)) << c.what;
    EXPECT_EQ(cause.permissionMode, scanStringValue("permission_mode", c.payload, limit)) << c.what;
    EXPECT_EQ(cause.key, c.key) << c.what;
    EXPECT_EQ(cause.value, c.value) << c.what;
    EXPECT_EQ(passesThrough(c.payload), c.key != none) << c.what;
  }
}

}  // namespace
}  // namespace zel
