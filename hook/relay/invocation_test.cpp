/*
 * Tests the command-line readers against tables. readWait is fed number forms that strtod accepts
 * or that the checks reject. verbOf is held to exact matches. readInvocation is checked for what
 * it reads after each verb and what it leaves at its defaults.
 */
#include "hook/relay/invocation.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(ReadWait, ReadsTheFirstWaitOption) {
  using enum WaitSource;
  const struct {
    Arguments arguments;
    double expected;
    WaitSource source;
  } cases[] = {
      {{}, 125, missing},
      {{"--wait"}, 125, missing},
      {{"--wait", "30"}, 30, taken},
      {{"--wait", "2.5"}, 2.5, taken},
      {{"--wait", "600"}, 600, taken},
      {{"--wait", "600.0001"}, 600, clamped},
      {{"--wait", "1e3"}, 600, clamped},
      {{"--wait", "0x1E"}, 30, taken},
      {{"--wait", "0x1p-2"}, 0.25, taken},
      {{"--wait", "+7"}, 7, taken},
      {{"--wait", ".5"}, 0.5, taken},
      {{"--wait", "0"}, 125, unreadable},
      {{"--wait", "-0"}, 125, unreadable},
      {{"--wait", "-5"}, 125, unreadable},
      {{"--wait", "30s"}, 125, unreadable},
      {{"--wait", "30 "}, 125, unreadable},
      {{"--wait", "inf"}, 125, unreadable},
      {{"--wait", "INFINITY"}, 125, unreadable},
      {{"--wait", "nan"}, 125, unreadable},
      {{"--wait", "1e400"}, 125, unreadable},
      {{"--wait", "0x"}, 125, unreadable},
      {{"--wait", " 30"}, 125, unreadable},
      {{"--wait", "\t30"}, 125, unreadable},
      {{"--wait", "\v30"}, 125, unreadable},
      {{"--wait", ""}, 125, unreadable},
      {{"--wait", "abc", "--wait", "30"}, 125, unreadable},
      {{"other", "--wait", "10"}, 10, taken},
      {{"--wait=30"}, 125, missing},
      {{"30", "--wait"}, 125, missing},
      {{"--WAIT", "30"}, 125, missing},
      {{"--wait", "30", "extra"}, 30, taken},
  };
  for (const auto& c : cases) {
    // readWait keeps no state, so the two calls per case see the same result.
    EXPECT_EQ(readWait(c.arguments).seconds, c.expected) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(readWait(c.arguments).source, c.source) << ::testing::PrintToString(c.arguments);
  }
  // Positive subnormal numbers are accepted as they are.
  const double tiny = readWait(Arguments{"--wait", "4.9406564584124654e-324"}).seconds;
  EXPECT_GT(tiny, 0);
  EXPECT_EQ(std::fpclassify(tiny), FP_SUBNORMAL);
}

TEST(VerbOf, OnlyTheTwoVerbsExactly) {
  EXPECT_EQ(verbOf({}), Verb::none);
  EXPECT_EQ(verbOf({"event", "Stop"}), Verb::event);
  EXPECT_EQ(verbOf({"permission"}), Verb::permission);
  // Letter case, an empty string and a trailing space each break the exact match.
  for (const Arguments& other :
       {Arguments{"Event"}, Arguments{"--help"}, Arguments{""}, Arguments{"permission "}}) {
    EXPECT_EQ(verbOf(other), Verb::none) << other[0];
  }
}

// The command line is read once: the event name after the event verb, the
// wait after the permission verb, and nothing for anything else.
TEST(ReadInvocation, TheVerbTheEventNameAndTheWait) {
  const struct {
    Arguments arguments;
    Verb verb;
    std::string_view eventName;
    double wait;
    WaitSource source;
  } cases[] = {
      {{"event", "Stop", "x"}, Verb::event, "Stop", defaultWait, WaitSource::missing},
      {{"event", ""}, Verb::event, "", defaultWait, WaitSource::missing},
      {{"event"}, Verb::event, defaultEventName, defaultWait, WaitSource::missing},
      // An event takes no wait, whatever follows its name.
      {{"event", "--wait", "30"}, Verb::event, "--wait", defaultWait, WaitSource::missing},
      {{"permission", "--wait", "30"}, Verb::permission, "", 30, WaitSource::taken},
      {{"permission", "--wait", "900"}, Verb::permission, "", longestWait, WaitSource::clamped},
      {{"permission", "--wait"}, Verb::permission, "", defaultWait, WaitSource::missing},
      {{"permission", "x", "--wait", "0"},
       Verb::permission,
       "",
       defaultWait,
       WaitSource::unreadable},
      // The verb itself is no option: "--wait" is looked for after it.
      {{"--wait", "30"}, Verb::none, "", defaultWait, WaitSource::missing},
      {{}, Verb::none, "", defaultWait, WaitSource::missing},
  };
  for (const auto& c : cases) {
    const Invocation invocation = readInvocation(c.arguments);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(invocation.verb, c.verb);
    EXPECT_EQ(invocation.eventName, c.eventName);
    EXPECT_EQ(invocation.wait.seconds, c.wait);
    EXPECT_EQ(invocation.wait.source, c.source);
  }
}

}  // namespace
}  // namespace zel
