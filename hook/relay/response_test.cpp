#include "hook/relay/response.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(WaitSeconds, ReadsTheFirstWaitOption) {
  const struct {
    Arguments arguments;
    double expected;
  } cases[] = {
      {{}, 125},
      {{"--wait"}, 125},
      {{"--wait", "30"}, 30},
      {{"--wait", "2.5"}, 2.5},
      {{"--wait", "600"}, 600},
      {{"--wait", "600.0001"}, 600},
      {{"--wait", "1e3"}, 600},
      {{"--wait", "0x1E"}, 30},
      {{"--wait", "0x1p-2"}, 0.25},
      {{"--wait", "+7"}, 7},
      {{"--wait", ".5"}, 0.5},
      {{"--wait", "0"}, 125},
      {{"--wait", "-0"}, 125},
      {{"--wait", "-5"}, 125},
      {{"--wait", "30s"}, 125},
      {{"--wait", "30 "}, 125},
      {{"--wait", "inf"}, 125},
      {{"--wait", "INFINITY"}, 125},
      {{"--wait", "nan"}, 125},
      {{"--wait", "1e400"}, 125},
      {{"--wait", "0x"}, 125},
      {{"--wait", " 30"}, 125},
      {{"--wait", "\t30"}, 125},
      {{"--wait", "\v30"}, 125},
      {{"--wait", ""}, 125},
      {{"--wait", "abc", "--wait", "30"}, 125},
      {{"other", "--wait", "10"}, 10},
      {{"--wait=30"}, 125},
      {{"30", "--wait"}, 125},
      {{"--WAIT", "30"}, 125},
      {{"--wait", "30", "extra"}, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waitSeconds(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
  }
  // Positive subnormal numbers are accepted as they are.
  const double tiny = waitSeconds({"--wait", "4.9406564584124654e-324"});
  EXPECT_GT(tiny, 0);
  EXPECT_EQ(std::fpclassify(tiny), FP_SUBNORMAL);
}

}  // namespace
}  // namespace zel
