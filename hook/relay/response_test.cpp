/*
 * Checks how the --wait option is read, through both the seconds and the WaitSource reported. Only
 * the argument right after the first --wait counts. Without one the wait is 125 s, and values
 * above 600 are clamped to 600. Zero, negatives, infinities, NaN, overflow, blanks and trailing
 * text all fall back to 125 as unreadable. Hexadecimal and exponent forms are accepted.
 */
#include "hook/relay/response.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(WaitSeconds, ReadsTheFirstWaitOption) {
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
  // Both results are checked, since 125 comes from a missing option and from an unreadable one
  // alike.
  for (const auto& c : cases) {
    EXPECT_EQ(waitSeconds(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(readWait(c.arguments).source, c.source) << ::testing::PrintToString(c.arguments);
  }
  // Positive subnormal numbers are accepted as they are.
  const double tiny = waitSeconds({"--wait", "4.9406564584124654e-324"});
  EXPECT_GT(tiny, 0);
  EXPECT_EQ(std::fpclassify(tiny), FP_SUBNORMAL);
}

}  // namespace
}  // namespace zel
