#include "doctor/findings.h"

#include <fstream>
#include <set>
#include <sstream>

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

std::string readDocument(const std::string& name) {
  std::ifstream file(std::string(ZEL_DOCS_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Companion authors and users read the codes from the manual page and the
// protocol; each code the program can give stands in both.
TEST(Codes, EachIsDocumented) {
  const std::string page = readDocument("zel-hook-doctor.1");
  const std::string protocol = readDocument("protocol.md");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(protocol.empty());
  const size_t list = page.find(".SH CODES");
  ASSERT_NE(list, std::string::npos);
  const std::string codes = page.substr(list);
  for (const CodeInfo& info : allCodes()) {
    std::string escaped;  // as roff writes it: "-" as "\-"
    for (const char c : info.name) {
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    // In the list of codes, as a word of a .BR line: after ".BR " or after
    // a quoted piece, and before one.
    const std::string word = escaped + " \"";
    EXPECT_TRUE(codes.find(".BR " + word) != std::string::npos ||
                codes.find("\" " + word) != std::string::npos)
        << info.name << " is not on the manual page";
    std::string quoted = "`";
    quoted += info.name;
    quoted += '`';
    EXPECT_NE(protocol.find(quoted), std::string::npos)
        << info.name << " is not in docs/protocol.md";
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
