#include "companion-check/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/scratch.h"

namespace zel::check {
namespace {

TEST(CompanionCheckReport, WrapBreaksAtSpacesAndKeepsLongWordsWhole) {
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
}

std::vector<Result> everyVerdict() {
  std::vector<Result> results;
  for (const CheckInfo& check : catalogue()) {
    Result result;
    result.check = &check;
    result.verdict = static_cast<Verdict>(results.size() % 3);
    if (result.verdict != Verdict::passed) {
      result.seen = {"res-zc-twin-with-a-long-name-" + std::string(60, 'x') + ".json was written " +
                         "after it appeared (IN_CREATE, then IN_MODIFY or IN_CLOSE_WRITE)",
                     "\xff not UTF-8 \x01"};
    }
    results.push_back(result);
  }
  return results;
}

TEST(CompanionCheckReport, TextFitsATerminalAndGivesTheReasonOfEachFailure) {
  Heading heading;
  heading.command = {"python3", "examples/companion.py", std::string(100, 'a')};
  heading.grace = 0.5;
  const std::vector<Result> results = everyVerdict();
  const std::string text = renderText(heading, results);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The one word longer than a line is the only one allowed past 80.
    if (line.find(std::string(100, 'a')) == std::string::npos &&
        line.find("xxxxx") == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  // Each failure gives its rule's reason on one line.
  for (const Result& result : results) {
    const std::string why = "\n      why: " + std::string(result.check->reason) + "\n";
    EXPECT_EQ(text.find(why) != std::string::npos, result.verdict == Verdict::failed)
        << result.check->id;
  }
  EXPECT_NE(text.find("FAIL  " + std::string(catalogue()[1].title)), std::string::npos) << text;
  EXPECT_NE(text.find("\\xff not UTF-8 \\u{1}"), std::string::npos) << text;
  EXPECT_NE(text.find("12 checks: 4 passed, 4 failed, 4 not observed\n"), std::string::npos);
}

TEST(CompanionCheckReport, JsonHoldsEveryCheckWithItsResult) {
  Heading heading;
  heading.command = {"node", "companion.js"};
  heading.inotify = true;
  const std::vector<Result> results = everyVerdict();
  const nlohmann::json report = nlohmann::json::parse(renderJson(heading, results));
  ASSERT_EQ(report["checks"].size(), catalogue().size());
  EXPECT_EQ(report["checks"][0]["id"], "start-stray-response");
  EXPECT_EQ(report["checks"][0]["rule"], "3");
  EXPECT_EQ(report["checks"][0]["result"], "passed");
  EXPECT_EQ(report["checks"][1]["result"], "failed");
  EXPECT_EQ(report["checks"][2]["result"], "not observed");
  EXPECT_EQ(report["checks"][1]["seen"][1]["text_hex"], "ff206e6f74205554462d382001");
  EXPECT_EQ(report["command"][1]["text"], "companion.js");
  EXPECT_EQ(report["failed"], 4);
  EXPECT_EQ(report["inotify"], true);
}

TEST(CompanionCheckReport, TheManualPageListsEveryCheckWithItsRule) {
  const std::optional<std::string> page =
      zel::testing::readFile(std::string(ZEL_DOCS_DIR) + "/zel-companion-check.1");
  ASSERT_TRUE(page);
  for (const CheckInfo& check : catalogue()) {
    std::string id;
    for (const char c : check.id) {
      id += c == '-' ? "\\-" : std::string(1, c);
    }
    const std::string entry = "\\fB" + id + "\\fR (rule " + std::string(check.rule) + ")";
    EXPECT_NE(page->find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace zel::check
