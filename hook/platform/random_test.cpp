/*
 * Checks that randomHex gives two lowercase hex digits per byte, also for 300 bytes, past
 * getentropy's 256-byte step. It also checks for empty text at zero or negative counts and
 * different text on two calls.
 */
#include "hook/platform/random.h"

#include <regex>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(RandomHex, LengthAndAlphabet) {
  const std::regex hex("[0-9a-f]*");
  for (const int64_t bytes : {1, 4, 8, 300}) {
    const std::optional<std::string> text = randomHex(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), static_cast<size_t>(2 * bytes));
    EXPECT_TRUE(std::regex_match(*text, hex)) << *text;
  }
  EXPECT_EQ(randomHex(0), "");
  EXPECT_EQ(randomHex(-3), "");
  EXPECT_NE(randomHex(8), randomHex(8));
}

}  // namespace
}  // namespace zel
