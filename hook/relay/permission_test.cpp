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
    const int64_t limit = toolInputKeyLimit(c.payload);
    // Both values read, whichever decided.
    EXPECT_EQ(cause.toolName, scanStringValue("tool_name", c.payload, limit)) << c.what;
    EXPECT_EQ(cause.permissionMode, scanStringValue("permission_mode", c.payload, limit)) << c.what;
    EXPECT_EQ(cause.key, c.key) << c.what;
    EXPECT_EQ(cause.value, c.value) << c.what;
    EXPECT_EQ(passesThrough(c.payload), c.key != none) << c.what;
  }
}

TEST(RequestNames, RequestResponseAndTheSecondTry) {
  EXPECT_EQ(requestFileName("t1"), "req-t1.json");
  EXPECT_EQ(responseFileName("t1"), "res-t1.json");
  EXPECT_EQ(requestIdsToTry("t1"), (std::array<std::string, 2>{"t1", "t1-2"}));
  EXPECT_TRUE(isResponseName(responseFileName("a-2")));
  for (const char* other : {"res-a", "req-a.json", "res.json", "Res-a.json"}) {
    EXPECT_FALSE(isResponseName(other)) << other;
  }
}

TEST(VerbOf, OnlyTheTwoVerbsExactly) {
  EXPECT_EQ(verbOf({}), Verb::none);
  EXPECT_EQ(verbOf({"event", "Stop"}), Verb::event);
  EXPECT_EQ(verbOf({"permission"}), Verb::permission);
  for (const Arguments& other :
       {Arguments{"Event"}, Arguments{"--help"}, Arguments{""}, Arguments{"permission "}}) {
    EXPECT_EQ(verbOf(other), Verb::none) << other[0];
  }
}

}  // namespace
}  // namespace zel
