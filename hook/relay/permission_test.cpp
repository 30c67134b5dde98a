#include "hook/relay/permission.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(PassesThrough, OnlyKeysBeforeTheToolInput) {
  const struct {
    const char* what;
    std::string payload;
    bool passes;
  } cases[] = {
      {"interactive tool", R"({"tool_name":"AskUserQuestion","tool_input":{}})", true},
      {"plan mode exit", R"({"tool_name":"ExitPlanMode","permission_mode":"default"})", true},
      {"pass-through mode", R"({"permission_mode":"auto","tool_name":"Bash"})", true},
      {"accept edits", R"({"permission_mode":"acceptEdits","tool_name":"Write"})", true},
      {"bypass", R"({"permission_mode":"bypassPermissions","tool_name":"Write"})", true},
      {"ordinary", R"({"permission_mode":"default","tool_name":"Bash","tool_input":{}})", false},
      {"letter case", R"({"tool_name":"askuserquestion","permission_mode":"Auto"})", false},
      {"names inside the tool input",
       R"({"tool_name":"mcp","tool_input":{"tool_name":"AskUserQuestion","permission_mode":"auto"}})",
       false},
      {"payload starts with the marker", R"("tool_input":{},"tool_name":"AskUserQuestion")", false},
      {"escaped names in a string",
       R"({"tool_name":"Edit","tool_input":{"s":"{\"tool_name\":\"AskUserQuestion\"}"}})", false},
      {"no keys", "{}", false},
      {"not JSON", "\x01\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passesThrough(c.payload), c.passes) << c.what;
  }
}

}  // namespace
}  // namespace zel
