/*
 * Tests readCommandLine on three things: options given before the separator with the command taken
 * whole after it, --only turning ids and rule numbers into a set of checks, and the exact problem
 * text for each bad input. Help and version are accepted without a command.
 */
#include "companion-check/command_line.h"

#include <gtest/gtest.h>

namespace zel::check {
namespace {

TEST(CompanionCheckCommandLine, ReadsOptionsThenTheCommandAfterTheSeparator) {
  const CommandLine line =
      readCommandLine({"--json", "--grace", "0.5", "--answer-within", "30", "--hook",
                       "/opt/zel-hook", "--", "python3", "c.py", "--json"});
  EXPECT_EQ(line.problem, "");
  EXPECT_TRUE(line.json);
  EXPECT_DOUBLE_EQ(line.grace, 0.5);
  EXPECT_DOUBLE_EQ(line.answerWithin, 30);
  EXPECT_EQ(line.hook, "/opt/zel-hook");
  EXPECT_EQ(line.command, (std::vector<std::string>{"python3", "c.py", "--json"}));
  // With no --only the set stays empty.
  EXPECT_TRUE(line.only.empty());
}

TEST(CompanionCheckCommandLine, OnlyTakesIdsAndRuleNumbers) {
  struct Case {
    Arguments arguments;
    std::set<Check> only;
  };
  // The last case gives --only twice, and the sets add up: rule 3, the id grace and rule 16 give
  // three checks.
  const Case cases[] = {
      {{"--only", "grace", "--", "c"}, {Check::grace}},
      // Rule 11 has two checks; rule 12 is one of own-answer's two; rule 1
      // is not rule 11's first digit.
      {{"--only", "11", "--", "c"}, {Check::oneStep, Check::responseFile}},
      {{"--only", "12", "--", "c"}, {Check::ownAnswer}},
      {{"--only", "1", "--", "c"}, {Check::oneCompanion}},
      {{"--only", "5", "--", "c"}, {Check::startLeftovers, Check::ownLeftovers}},
      {{"--only", "3,grace", "--only", "16", "--", "c"},
       {Check::startStrayResponse, Check::grace, Check::notRegular}},
  };
  for (const Case& test : cases) {
    const CommandLine line = readCommandLine(test.arguments);
    // The streamed argument, the --only value, names the failing case in the output.
    EXPECT_EQ(line.problem, "") << test.arguments[1];
    EXPECT_EQ(line.only, test.only) << test.arguments[1];
  }
}

TEST(CompanionCheckCommandLine, NamesWhatItCannotRead) {
  struct Case {
    Arguments arguments;
    std::string problem;
  };
  // Each expected message is the first problem only. For {"python3", "c.py"} both words are
  // unknown, and the missing command goes unreported. Rule 7 fails because no check judges it.
  const Case cases[] = {
      {{"--json"}, "no companion command: give it after --"},
      {{"--json", "--"}, "no companion command: give it after --"},
      {{"python3", "c.py"}, "unknown option python3 (the companion's command comes after --)"},
      {{"--only", "7", "--", "c"}, "--only: no check or rule 7 (see --help)"},
      {{"--only", "one", "--", "c"}, "--only: no check or rule one (see --help)"},
      {{"--only", "", "--", "c"}, "--only needs a check or a rule number"},
      {{"--grace", "0", "--", "c"}, "--grace needs seconds, more than 0 and at most 600: 0"},
      {{"--grace", "5s", "--", "c"}, "--grace needs seconds, more than 0 and at most 600: 5s"},
      {{"--grace", "nan", "--", "c"}, "--grace needs seconds, more than 0 and at most 600: nan"},
      {{"--grace", "601", "--", "c"}, "--grace needs seconds, more than 0 and at most 600: 601"},
      {{"--answer-within", "-1", "--", "c"},
       "--answer-within needs seconds, more than 0 and at most 600: -1"},
      {{"--answer-within"}, "--answer-within needs a value"},
      {{"--hook", "", "--", "c"}, "--hook needs a path"},
      {{"--json", "--hook"}, "--hook needs a value"},
  };
  for (const Case& test : cases) {
    // Each case is named by its first argument in the output.
    EXPECT_EQ(readCommandLine(test.arguments).problem, test.problem) << test.arguments[0];
  }
  // Help and version read cleanly with no command at all.
  EXPECT_EQ(readCommandLine({"--help"}).problem, "");
  EXPECT_EQ(readCommandLine({"--version"}).problem, "");
}

}  // namespace
}  // namespace zel::check
