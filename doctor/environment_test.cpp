#include "doctor/environment.h"
#include "hook/platform/user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tests/support/way_tree.h"

namespace zel::doctor {
namespace {

using testing::otherUser;
using testing::Scratch;

Report examine(const Environment& environment) {
  Report report;
  reportEnvironment(environment, lookUpSpool(environment), report);
  return report;
}

const Finding* findingOf(const Report& report, std::string_view code) {
  for (const Finding& finding : report.findings) {
    if (codeInfo(finding.code).name == code) {
      return &finding;
    }
  }
  return nullptr;
}

// Each way of the shared table gives its own code, about the entry that
// refused it, with a mend that names that entry.
class ReportEnvironmentWays : public ::testing::TestWithParam<testing::WayRow> {};

TEST_P(ReportEnvironmentWays, EachRefusalNamesItsEntryAndMend) {
  const testing::WayRow& row = GetParam();
  testing::WayTree tree;
  testing::buildWayTree(tree);
  if (const std::string why = testing::whyRowCannotRun(row, tree); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testing::WorkingDirectory from(row.workFrom.empty() ? "" : tree.scratch.at(row.workFrom));
  const Report report = examine({{"ZEL_ATTENTION_FILE", testing::attentionValue(row, tree)}});
  // A relative value has a note of its own before.
  ASSERT_EQ(report.findings.size(), row.workFrom.empty() ? 1u : 2u);
  const Finding* finding = findingOf(report, row.code);
  ASSERT_NE(finding, nullptr) << report.findings.back().message;
  // A usable spool is named as formed from the variable; a refusal names
  // the entry the walk refused.
  const std::string at = row.refusal == SpoolRefusal::none ? testing::formedCandidate(row, tree)
                                                           : tree.scratch.at(row.at);
  EXPECT_EQ(finding->path, at);
  EXPECT_NE(finding->mend.find(testing::filledIn(row.mend, tree)), std::string::npos)
      << finding->mend;
  EXPECT_EQ(report.spoolUsable, row.refusal == SpoolRefusal::none);
  EXPECT_NE(finding->message.find(at), std::string::npos) << finding->message;
}

INSTANTIATE_TEST_SUITE_P(Ways, ReportEnvironmentWays, ::testing::ValuesIn(testing::wayRows()),
                         [](const auto& info) { return testing::rowName(info.param); });

// The owner and mode of the entry stand beside it; a refused link says
// where it leads.
TEST(ReportEnvironment, OwnerModeAndLinkTarget) {
  testing::WayTree tree;
  testing::buildWayTree(tree);
  const std::string& base = tree.scratch.path();
  const Report open = examine({{"ZEL_ATTENTION_FILE", base + "/open/att"}});
  EXPECT_EQ(open.findings[0].mode, 0777u);
  EXPECT_NE(open.findings[0].message.find("mode 0777"), std::string::npos);
  const Report link = examine({{"ZEL_ATTENTION_FILE", base + "/spools/link"}});
  EXPECT_NE(link.findings[0].message.find("(to group.hooks)"), std::string::npos);
  if (!tree.othersGiven) {
    GTEST_SKIP() << "giving a directory to another user needs root";
  }
  const Report theirs = examine({{"ZEL_ATTENTION_FILE", base + "/theirs/att"}});
  EXPECT_EQ(theirs.findings[0].owner, otherUser());
  EXPECT_NE(theirs.findings[0].message.find("uid " + std::to_string(otherUser())),
            std::string::npos);
}

// A candidate that "/." makes longer than the kernel takes in one path:
// the walk goes by descriptor and the hook works in the spool through it,
// so the path's length does not matter and the spool is usable.
TEST(ReportEnvironment, APathLongerThanTheKernelTakesServes) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at("att.hooks").c_str(), 0700), 0);
  std::string value = scratch.path();
  while (value.size() < 4100) {
    value += "/.";
  }
  const Report report = examine({{"ZEL_ATTENTION_FILE", value + "/att.marker"}});
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].code, Code::spoolUsable);
  EXPECT_TRUE(report.spoolUsable);
}

// With user-private groups and umask 002, ~/.local and ~/.local/share are
// both 0775: one run names both, each with its owner and mode, and one
// chmod mends them.
TEST(ReportEnvironment, EveryRefusedDirectoryInOneRun) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at("local").c_str(), 0700), 0);
  ASSERT_EQ(chmod(scratch.at("local").c_str(), 0775), 0);
  ASSERT_EQ(mkdir(scratch.at("local/share").c_str(), 0700), 0);
  ASSERT_EQ(chmod(scratch.at("local/share").c_str(), 0775), 0);
  ASSERT_EQ(mkdir(scratch.at("local/share/att.hooks").c_str(), 0700), 0);
  ASSERT_EQ(chmod(scratch.at("local/share/att.hooks").c_str(), 0770), 0);
  const Report report = examine({{"ZEL_ATTENTION_FILE", scratch.at("local/share/att")}});
  ASSERT_EQ(report.findings.size(), 3u);
  const std::string mend = "chmod go-w " + scratch.at("local") + " " + scratch.at("local/share") +
                           " " + scratch.at("local/share/att.hooks");
  const struct {
    Code code;
    std::string path;
    mode_t mode;
  } expected[] = {
      {Code::wayWritableByOthers, scratch.at("local"), 0775},
      {Code::wayWritableByOthers, scratch.at("local/share"), 0775},
      {Code::spoolWritableByOthers, scratch.at("local/share/att.hooks"), 0770},
  };
  for (size_t i = 0; i < 3; ++i) {
    const Finding& finding = report.findings[i];
    EXPECT_EQ(finding.code, expected[i].code) << i;
    EXPECT_EQ(finding.path, expected[i].path);
    EXPECT_EQ(finding.mode, expected[i].mode);
    EXPECT_EQ(finding.owner, effectiveUserId());
    EXPECT_TRUE(finding.mend.starts_with(mend)) << finding.mend;
  }
  EXPECT_FALSE(report.spoolUsable);
}

TEST(ReportEnvironment, TheVariableItself) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at("att.hooks").c_str(), 0700), 0);
  const Report unset = examine({});
  ASSERT_EQ(unset.findings.size(), 1u);
  EXPECT_EQ(unset.findings[0].code, Code::attentionUnset);
  EXPECT_EQ(unset.spool, std::nullopt);
  const Report empty = examine({{"ZEL_ATTENTION_FILE", ""}});
  ASSERT_EQ(empty.findings.size(), 1u);
  EXPECT_EQ(empty.findings[0].code, Code::attentionEmpty);

  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  const Report relative = examine({{"ZEL_ATTENTION_FILE", "att.marker"}});
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(relative.findings.size(), 2u);
  EXPECT_EQ(relative.findings[0].code, Code::attentionRelative);
  EXPECT_NE(relative.findings[0].message.find(scratch.path()), std::string::npos);
  EXPECT_EQ(relative.findings[1].code, Code::spoolUsable);
  EXPECT_EQ(relative.spool, "att.hooks");
}

}  // namespace
}  // namespace zel::doctor
