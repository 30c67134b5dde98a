#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/spool/spool.h"
#include "tests/support/scratch.h"
#include "tests/support/way_tree.h"

namespace zel {
namespace {

using testing::namesDifferingInCaseAreDistinct;
using testing::Scratch;

std::optional<std::string> resolve(std::string_view value) {
  Environment environment;
  environment.emplace("ZEL_ATTENTION_FILE", value);
  return spoolDirectory(environment);
}

TEST(SpoolDirectory, MissingOrEmptyVariable) {
  EXPECT_EQ(spoolDirectory({}), std::nullopt);
  EXPECT_EQ(spoolDirectory({{"zel_attention_file", "/tmp"}}), std::nullopt);
  EXPECT_EQ(resolve(""), std::nullopt);
}

TEST(SpoolDirectory, FormsTheCandidatePath) {
  Scratch scratch;
  const std::string& base = scratch.path();
  const std::string prepend = "a\xD8\x80";  // ends in U+0600, a Prepend character
  for (const std::string& made :
       {base + "/att.hooks", base + "/att.marker.hooks", base + "/att.Marker.hooks",
        base + "/dir/.hooks", base + "/" + prepend + ".marker.hooks"}) {
    const std::string parent = made.substr(0, made.rfind('/'));
    mkdir(parent.c_str(), 0700);
    ASSERT_EQ(mkdir(made.c_str(), 0700), 0) << made;
  }
  const struct {
    std::string value;
    std::optional<std::string> expected;
  } cases[] = {
      {base + "/att.marker", base + "/att.hooks"},
      {base + "/att", base + "/att.hooks"},
      {base + "/att.marker.marker", base + "/att.marker.hooks"},
      {base + "/att.Marker", base + "/att.Marker.hooks"},
      // Not the suffix either: the candidate is "att.MARKER.hooks", which a
      // volume that ignores case (macOS's default) finds as "att.Marker.hooks".
      {base + "/att.MARKER", namesDifferingInCaseAreDistinct(base)
                                 ? std::nullopt
                                 : std::optional<std::string>(base + "/att.MARKER.hooks")},
      {base + "/dir/", base + "/dir/.hooks"},
      {base + "/dir/.marker", base + "/dir/.hooks"},
      // The full stop joins the Prepend character: no ".marker" suffix.
      {base + "/" + prepend + ".marker", base + "/" + prepend + ".marker.hooks"},
      {base + "/missing.marker", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.value), c.expected) << c.value;
  }
}

TEST(SpoolDirectory, RelativeValueResolvesAgainstWorkingDirectory) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at(".hooks").c_str(), 0700), 0);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  EXPECT_EQ(resolve(".marker"), std::optional<std::string>(".hooks"));
  ASSERT_EQ(chdir(previous), 0);
}

// Only a real directory at the last component, reached by a trusted way:
// the path handed on is the one formed from the variable (a link on the
// way stays in it), and every refusal hands on nothing.
class SpoolDirectoryWays : public ::testing::TestWithParam<testing::WayRow> {};

TEST_P(SpoolDirectoryWays, TheFormedPathOrNothing) {
  const testing::WayRow& row = GetParam();
  testing::WayTree tree;
  testing::buildWayTree(tree);
  if (const std::string why = testing::whyRowCannotRun(row, tree); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testing::WorkingDirectory from(row.workFrom.empty() ? "" : tree.scratch.at(row.workFrom));
  EXPECT_EQ(resolve(testing::attentionValue(row, tree)),
            row.refusal == SpoolRefusal::none ? std::optional(testing::formedCandidate(row, tree))
                                              : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ways, SpoolDirectoryWays, ::testing::ValuesIn(testing::wayRows()),
                         [](const auto& info) { return testing::rowName(info.param); });

}  // namespace
}  // namespace zel
