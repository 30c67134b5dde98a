#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/spool/spool.h"
#include "tests/support/scratch.h"
#include "tests/support/way_tree.h"

namespace zel {
namespace {

using testing::otherUser;
using testing::WayRow;
using testing::WayTree;

SpoolLookup lookUp(std::string_view value) {
  Environment environment;
  environment.emplace("ZEL_ATTENTION_FILE", value);
  return lookUpSpool(environment);
}

// Each way of the shared table: every directory on the way is the user's
// (or root's) and closed to others, a sticky one excepted for entries of
// the user's own, and the spool itself is a directory of the user's that
// only the user may write.
class WayToSpool : public ::testing::TestWithParam<WayRow> {};

TEST_P(WayToSpool, RefusesOrTakesAsTheTableSays) {
  const WayRow& row = GetParam();
  WayTree tree;
  testing::buildWayTree(tree);
  if (const std::string why = testing::whyRowCannotRun(row, tree); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testing::WorkingDirectory from(row.workFrom.empty() ? "" : tree.scratch.at(row.workFrom));
  const SpoolLookup lookup = lookUp(testing::attentionValue(row, tree));
  EXPECT_EQ(lookup.refusal, row.refusal);
  EXPECT_EQ(lookup.at, tree.scratch.at(row.at));
}

INSTANTIATE_TEST_SUITE_P(Ways, WayToSpool, ::testing::ValuesIn(testing::wayRows()),
                         [](const auto& info) { return testing::rowName(info.param); });

// What a lookup hands on beside the refusal: the path formed from the
// variable, the error, and the owner of the entry refused.
TEST(WayToSpoolDetails, CandidateErrorAndOwner) {
  WayTree tree;
  testing::buildWayTree(tree);
  const std::string& base = tree.scratch.path();
  // The path handed on is the one formed from the variable, not the walk's.
  EXPECT_EQ(lookUp(base + "/sticky/mylink/att").candidate, base + "/sticky/mylink/att.hooks");
  EXPECT_EQ(lookUp(base + "/private/none").error, ENOENT);
  EXPECT_TRUE(lookUp(base + "/private/none").atSpool);
  EXPECT_FALSE(lookUp(base + "/nowhere/att").atSpool);
  {
    const testing::WorkingDirectory from(tree.scratch.at("private"));
    EXPECT_EQ(lookUp("att").candidate, "att.hooks");
  }
  if (!tree.othersGiven) {
    GTEST_SKIP() << "giving a spool to another user needs root";
  }
  const SpoolLookup theirs = lookUp(base + "/spools/theirs");
  EXPECT_EQ(theirs.refusal, SpoolRefusal::foreignOwner);
  EXPECT_EQ(theirs.owner, otherUser());
  EXPECT_TRUE(theirs.atSpool);
}

TEST(WayToSpoolDetails, NoVariableNoSpool) {
  EXPECT_EQ(lookUpSpool({}).refusal, SpoolRefusal::unset);
  EXPECT_EQ(lookUp("").refusal, SpoolRefusal::empty);
  EXPECT_EQ(lookUp("").candidate, "");
}

}  // namespace
}  // namespace zel
