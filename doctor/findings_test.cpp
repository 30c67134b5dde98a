#include "doctor/findings.h"

#include <set>

#include <gtest/gtest.h>

namespace zel::doctor {
namespace {

TEST(Codes, StableNamesOneEach) {
  std::set<std::string_view> names;
  for (const CodeInfo& info : allCodes()) {
    EXPECT_TRUE(names.insert(info.name).second) << info.name << " twice";
    EXPECT_EQ(&codeInfo(info.code), &info) << info.name;
    EXPECT_FALSE(info.name.empty());
    for (const char c : info.name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << info.name;
    }
  }
}

TEST(ExitStatus, ZeroOnlyWhenTheHookWouldRelayAndNoErrorStands) {
  const struct {
    std::optional<bool> relays;
    std::optional<Code> finding;
    int status;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},    {true, std::nullopt, 0},
      {true, Code::responseWaiting, 0},  // a warning
      {true, Code::spoolUsable, 0},      // a note
      {false, std::nullopt, 1},           {false, Code::spoolUsable, 1},
      {std::nullopt, Code::quotaFull, 1},  // an error
      {true, Code::quotaFull, 1},
  };
  for (const auto& c : cases) {
    Report report;
    report.relays = c.relays;
    if (c.finding) {
      add(report, *c.finding, "m");
    }
    EXPECT_EQ(exitStatus(report), c.status)
        << (c.relays ? (*c.relays ? "relays" : "does not relay") : "no verb") << ", "
        << (c.finding ? codeInfo(*c.finding).name : "no finding");
    EXPECT_EQ(hasError(report), c.finding && codeInfo(*c.finding).level == Level::error);
  }
}

}  // namespace
}  // namespace zel::doctor
