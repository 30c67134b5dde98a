#include "doctor/command_line.h"

#include <gtest/gtest.h>

namespace zel::doctor {
namespace {

TEST(ReadCommandLine, DoctorOptionsFirstThenTheHooksCommandLineAsItIs) {
  const struct {
    Arguments arguments;
    bool json;
    std::optional<std::string_view> record;
    Arguments hook;
    bool readable;
  } cases[] = {
      {{}, false, std::nullopt, {}, true},
      {{"event", "Stop"}, false, std::nullopt, {"event", "Stop"}, true},
      {{"--json", "permission", "--wait", "5"},
       true,
       std::nullopt,
       {"permission", "--wait", "5"},
       true},
      // What follows the verb is the hook's, options of the doctor included.
      {{"event", "--json"}, false, std::nullopt, {"event", "--json"}, true},
      {{"--record", "/tmp/r", "--json", "event"}, true, "/tmp/r", {"event"}, true},
      {{"--record=/tmp/r", "event"}, false, "/tmp/r", {"event"}, true},
      {{"--", "--wait", "5"}, false, std::nullopt, {"--wait", "5"}, true},
      {{"Event", "Stop"}, false, std::nullopt, {"Event", "Stop"}, true},
      {{"-", "x"}, false, std::nullopt, {"-", "x"}, true},
      {{"--bogus", "event"}, false, std::nullopt, {"event"}, false},
      // An unreadable line still yields the record file, for the stand-in.
      {{"--bogus", "--record", "/tmp/r", "event"}, false, "/tmp/r", {"event"}, false},
      {{"--record"}, false, "", {}, false},
      {{"--record="}, false, "", {}, false},
      {{"--json", "--json"}, true, std::nullopt, {}, false},
      {{"--record", "a", "--record", "b"}, false, "b", {}, false},
  };
  for (const auto& c : cases) {
    const CommandLine line = readCommandLine(c.arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.json, c.json) << label;
    EXPECT_EQ(line.record, c.record) << label;
    EXPECT_EQ(line.hook, c.hook) << label;
    EXPECT_EQ(line.problem.empty(), c.readable) << label << ": " << line.problem;
  }
  EXPECT_TRUE(readCommandLine({"--help"}).help);
  EXPECT_TRUE(readCommandLine({"--version"}).version);
}

}  // namespace
}  // namespace zel::doctor
