/*
 * Tests both renderers against the real catalogue. everyVerdict walks the catalogue and gives its
 * entries the four verdicts in turn. Every entry that did not pass also gets two seen lines: one
 * holding a word too long to wrap, and one holding bytes that are not UTF-8 or not printable. The
 * tests check the 80-column limit, the why lines, the counts, the rules-not-judged list in text
 * and JSON, and the JSON structure. They also check that ids are unique and that the manual page
 * in the documents directory lists every check.
 */
#include "companion-check/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/places.h"
#include "tests/support/scratch.h"

namespace zel::check {
namespace {

std::vector<Result> everyVerdict() {
  std::vector<Result> results;
  for (const CheckInfo& check : catalogue()) {
    Result result;
    result.check = &check;
    // Index modulo 4 gives passed, failed, not observed, not judged in turn. With 17 checks that
    // makes 5 passed and 4 of each other verdict.
    result.verdict = static_cast<Verdict>(results.size() % 4);
    if (result.verdict != Verdict::passed) {
      // The 60 x's make one word too long to wrap, and the width test below exempts it.
      result.seen = {"res-zc-twin-with-a-long-name-" + std::string(60, 'x') + ".json was written " +
                         "after it appeared (IN_CREATE, then IN_MODIFY or IN_CLOSE_WRITE)",
                     "\xff not UTF-8 \x01 \xC2\x9B"};
    }
    results.push_back(result);
  }
  return results;
}

TEST(CompanionCheckReport, TextFitsATerminalAndGivesTheReasonOfEachFailure) {
  Heading heading;
  // A 100-character argument cannot be broken, so its line alone may pass 80 columns.
  heading.command = {"python3", "examples/companion.py", std::string(100, 'a')};
  heading.grace = 0.5;
  heading.notDone = {"the FIFO named like a request: the companion ended at 3.21 s"};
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
    // The leading line feed and six spaces pin the why line to its own indented line. It may
    // appear only under a failure.
    const std::string why = "\n      why: " + std::string(result.check->reason) + "\n";
    EXPECT_EQ(text.find(why) != std::string::npos, result.verdict == Verdict::failed)
        << result.check->id;
  }
  // By the modulo cycle, catalogue entry 1 failed and entry 3 was not judged.
  EXPECT_NE(text.find("FAIL  " + std::string(catalogue()[1].title)), std::string::npos) << text;
  EXPECT_NE(text.find("skip  " + std::string(catalogue()[3].title)), std::string::npos) << text;
  EXPECT_NE(text.find("\n      not judged:"), std::string::npos) << text;
  // The expected escaped form of the unprintable test line once it has gone through
  // text::printable.
  EXPECT_NE(text.find("\\xff not UTF-8 \\u{1} \\u{9b}"), std::string::npos) << text;
  EXPECT_NE(text.find("\n17 checks: 5 passed, 4 failed, 4 not observed, 4 not judged\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nnot done: the FIFO named like a request: the companion ended at 3.21 "
                      "s\n"),
            std::string::npos)
      << text;
}

// Every report says which rules it did not judge: those no check judges,
// and those whose checks did not pass or fail.
TEST(CompanionCheckReport, EveryReportNamesTheRulesItDidNotJudge) {
  std::vector<Result> results;
  for (const CheckInfo& check : catalogue()) {
    // With everything passed, only rules 7 and 15 remain open, and those are exactly the ones no
    // check judges.
    results.push_back({&check, Verdict::passed, {}});
  }
  EXPECT_EQ(rulesNotJudged(results), (std::vector<int>{7, 15}));
  EXPECT_EQ(rulesNoCheckJudges(), (std::vector<int>{7, 15}));
  Heading heading;
  EXPECT_NE(renderText(heading, results)
                .find("\nrules not judged: 7 (no check judges it), 15 (no check judges it)\n"),
            std::string::npos);
  // Rule 5 has two checks: it stays judged while one of them is.
  for (Result& result : results) {
    // Afterwards the list gains 9 and 16 but not 5, because another rule-5 check still passes.
    if (result.check->check == Check::notRegular || result.check->check == Check::ownLeftovers) {
      result.verdict = Verdict::notJudged;
    }
    if (result.check->check == Check::anyBytes) {
      result.verdict = Verdict::notObserved;
    }
  }
  EXPECT_EQ(rulesNotJudged(results), (std::vector<int>{7, 9, 15, 16}));
  // The JSON report must carry the same list as rulesNotJudged.
  const nlohmann::json report = nlohmann::json::parse(renderJson(heading, results));
  EXPECT_EQ(report["rules_not_judged"], nlohmann::json::parse("[7,9,15,16]"));
}

TEST(CompanionCheckReport, JsonHoldsEveryCheckWithItsResult) {
  Heading heading;
  heading.command = {"node", "companion.js"};
  heading.inotify = true;
  heading.answerWithin = 30;
  heading.notDone = {"the second copy: the companion ended at 1.00 s"};
  const std::vector<Result> results = everyVerdict();
  const nlohmann::json report = nlohmann::json::parse(renderJson(heading, results));
  // One entry for each catalogue check, in catalogue order.
  ASSERT_EQ(report["checks"].size(), catalogue().size());
  EXPECT_EQ(report["checks"][0]["id"], "one-companion");
  EXPECT_EQ(report["checks"][0]["rule"], "1");
  EXPECT_EQ(report["checks"][0]["result"], "passed");
  EXPECT_EQ(report["checks"][1]["result"], "failed");
  EXPECT_EQ(report["checks"][2]["result"], "not observed");
  EXPECT_EQ(report["checks"][3]["result"], "not judged");
  // The line that is not UTF-8 comes out as text_hex, the hex of its bytes, and not as text.
  EXPECT_EQ(report["checks"][1]["seen"][1]["text_hex"], "ff206e6f74205554462d38200120c29b");
  EXPECT_EQ(report["command"][1]["text"], "companion.js");
  EXPECT_EQ(report["failed"], 4);
  EXPECT_EQ(report["not_judged"], 4);
  EXPECT_EQ(report["answer_within"], 30);
  EXPECT_EQ(report["inotify"], true);
  EXPECT_EQ(report["not_done"][0]["text"], "the second copy: the companion ended at 1.00 s");
}

// The ids are stable and unique: --only and the JSON report rely on them.
TEST(CompanionCheckReport, EachCheckHasItsOwnIdAndARule) {
  // A repeated id makes insert return false and fails the test with that id.
  std::set<std::string_view> ids;
  for (const CheckInfo& check : catalogue()) {
    EXPECT_TRUE(ids.insert(check.id).second) << check.id;
    // Looking a check up by its enum value must give back this very catalogue entry.
    EXPECT_EQ(&checkInfo(check.check), &check) << check.id;
    bool ruled = false;
    // Each check must judge at least one of rules 1 to kRules.
    for (int rule = 1; rule <= kRules; ++rule) {
      ruled = ruled || judgesRule(check, rule);
    }
    EXPECT_TRUE(ruled) << check.id;
  }
}

TEST(CompanionCheckReport, TheManualPageListsEveryCheckWithItsRuleAndTheRulesNotJudged) {
  const std::optional<std::string> page =
      zel::testing::readFile(zel::testing::documentsDirectory() + "/zel-companion-check.1");
  ASSERT_TRUE(page);
  for (const CheckInfo& check : catalogue()) {
    std::string id;
    // The manual page is roff, where hyphens are written as "\-", so an entry reads like
    // \fBone\-companion\fR (rule 1).
    for (const char c : check.id) {
      id += c == '-' ? "\\-" : std::string(1, c);
    }
    const std::string entry = "\\fB" + id + "\\fR (rule " + std::string(check.rule) + ")";
    EXPECT_NE(page->find(entry), std::string::npos) << entry;
  }
  std::string rules;
  for (const int rule : rulesNoCheckJudges()) {
    rules += (rules.empty() ? "" : ", ") + std::to_string(rule);
  }
  // For example "No check judges rules 7, 15", built from the same list the reports use.
  const std::string sentence = "No check judges rules " + rules;
  EXPECT_NE(page->find(sentence), std::string::npos) << sentence;
}

}  // namespace
}  // namespace zel::check
