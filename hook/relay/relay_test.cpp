/*
 * Tests publishEvent end to end in a scratch directory. It covers the file name built from the
 * event name and tool_use_id, and the envelope around the payload. It also covers replacement
 * under the same name, the random id fallback and the quota's drop counter.
 */
#include "hook/relay/relay.h"

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace zel {
namespace {

using testing::listNames;
using testing::readFile;
using testing::Scratch;

TEST(PublishEvent, NamesFileFromNameAndToolUseId) {
  Scratch scratch;
  publishEvent("Stop", R"({"tool_use_id":"t-1"})", scratch.path());
  EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"evt-Stop-t-1.json"});
  const std::optional<std::string> content = readFile(scratch.at("evt-Stop-t-1.json"));
  ASSERT_TRUE(content);
  // The envelope holds a 13-digit millisecond timestamp without a leading zero, and the payload
  // unchanged under p.
  EXPECT_TRUE(std::regex_match(
      *content, std::regex(R"(\{"zel":1,"t":[1-9][0-9]{12},"p":\{"tool_use_id":"t-1"\}\})")))
      << *content;
  // The same name and id replace the earlier file.
  publishEvent("Stop", R"({"tool_use_id":"t-1","n":2})", scratch.path());
  EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"evt-Stop-t-1.json"});
  EXPECT_NE(readFile(scratch.at("evt-Stop-t-1.json"))->find(R"("n":2)"), std::string::npos);
}

TEST(PublishEvent, RandomIdWhenNoUsableToolUseId) {
  Scratch scratch;
  publishEvent("", "", scratch.path());
  // A tool_use_id of 129 characters is not taken as the id, so a random one is drawn.
  publishEvent("x", R"({"tool_use_id":")" + std::string(129, 'a') + R"("})", scratch.path());
  const std::vector<std::string> names = listNames(scratch.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("evt-unknown-[0-9a-f]{16}\\.json")))
      << names[0];
  EXPECT_TRUE(std::regex_match(names[1], std::regex("evt-x-[0-9a-f]{16}\\.json"))) << names[1];
  // An empty payload is written as null in the envelope.
  EXPECT_TRUE(readFile(scratch.at(names[0]))->ends_with(R"(,"p":null})"));
}

TEST(PublishEvent, QuotaDropsAndCounts) {
  Scratch scratch;
  // With 1000 evt- files already there, the first publication still goes in, the second is
  // dropped, and the dropped counter reads 1.
  testing::fillDirectory(scratch.path(), "evt-", 1000);
  publishEvent("A", R"({"tool_use_id":"one"})", scratch.path());
  EXPECT_TRUE(readFile(scratch.at("evt-A-one.json")));
  publishEvent("A", R"({"tool_use_id":"two"})", scratch.path());
  EXPECT_FALSE(readFile(scratch.at("evt-A-two.json")));
  EXPECT_EQ(readFile(scratch.at("dropped")), "1");
}

}  // namespace
}  // namespace zel
