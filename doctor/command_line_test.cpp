/*
 * Checks readCommandLine against a table of argument lists, each with the record file, hook
 * arguments and --json flag it should give and whether it reads without a problem, then checks
 * --help and --version alone.
 */
#include "doctor/command_line.h"

#include <gtest/gtest.h>

namespace zel::doctor {
namespace {

TEST(ReadCommandLine, DoctorOptionsFirstThenTheHooksCommandLineAsItIs) {
  const struct {
    Arguments arguments;
    std::optional<std::string_view> record;
    Arguments hook;
    bool json;
    // readable is true when problem should come out empty.
    bool readable;
  } cases[] = {
      {{}, std::nullopt, {}, false, true},
      {{"event", "Stop"}, std::nullopt, {"event", "Stop"}, false, true},
      {{"--json", "permission", "--wait", "5"},
       std::nullopt,
       {"permission", "--wait", "5"},
       true,
       true},
      // What follows the verb is the hook's, options of the doctor included.
      {{"event", "--json"}, std::nullopt, {"event", "--json"}, false, true},
      {{"--record", "/tmp/r", "--json", "event"}, "/tmp/r", {"event"}, true, true},
      {{"--record=/tmp/r", "event"}, "/tmp/r", {"event"}, false, true},
      {{"--", "--wait", "5"}, std::nullopt, {"--wait", "5"}, false, true},
      {{"Event", "Stop"}, std::nullopt, {"Event", "Stop"}, false, true},
      {{"-", "x"}, std::nullopt, {"-", "x"}, false, true},
      {{"--bogus", "event"}, std::nullopt, {"event"}, false, false},
      // An unreadable line still yields the record file, for the stand-in.
      {{"--bogus", "--record", "/tmp/r", "event"}, "/tmp/r", {"event"}, false, false},
      {{"--record"}, "", {}, false, false},
      {{"--record="}, "", {}, false, false},
      {{"--json", "--json"}, std::nullopt, {}, true, false},
      {{"--record", "a", "--record", "b"}, "b", {}, false, false},
  };
  for (const auto& c : cases) {
    const CommandLine line = readCommandLine(c.arguments);
    // The printed arguments label each expectation, so a failure names its case.
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.json, c.json) << label;
    EXPECT_EQ(line.record, c.record) << label;
    EXPECT_EQ(line.hook, c.hook) << label;
    // The problem text is printed after the label when readability does not match.
    EXPECT_EQ(line.problem.empty(), c.readable) << label << ": " << line.problem;
  }
  // Neither --help nor --version appears in the table, so each is checked on its own.
  EXPECT_TRUE(readCommandLine({"--help"}).help);
  EXPECT_TRUE(readCommandLine({"--version"}).version);
}

}  // namespace
}  // namespace zel::doctor
