#include "doctor/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/platform/user.h"
#include "tests/support/scratch.h"

namespace zel::doctor {
namespace {

using testing::otherUser;
using testing::Scratch;

Report examine(const Environment& environment) {
  Report report;
  reportEnvironment(environment, lookUpSpool(environment), report);
  return report;
}

// Each way the spool or the way to it is refused gives its own code, about
// the entry that refused it, with a mend that names that entry.
TEST(ReportEnvironment, EachRefusalNamesItsEntryAndMend) {
  Scratch scratch;
  bool complete = true;
  const auto directory = [&](const std::string& name, mode_t mode, bool foreign = false) {
    ASSERT_EQ(mkdir(scratch.at(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(chmod(scratch.at(name).c_str(), mode), 0) << name;
    if (foreign && chown(scratch.at(name).c_str(), otherUser(), otherUser()) != 0) {
      complete = false;
    }
  };
  directory("ok", 0700);
  directory("ok/att.hooks", 0700);
  directory("open", 0777);
  directory("open/att.hooks", 0700);
  directory("theirs", 0755, true);
  directory("theirs/att.hooks", 0700);
  directory("sticky", 01777);
  directory("sticky/foreign", 0755, true);
  directory("sticky/foreign/att.hooks", 0700);
  directory("spools", 0700);
  directory("spools/group.hooks", 0770);
  directory("spools/theirs.hooks", 0700, true);
  ASSERT_EQ(symlink("group.hooks", scratch.at("spools/link.hooks").c_str()), 0);
  ASSERT_EQ(mkfifo(scratch.at("spools/fifo.hooks").c_str(), 0600), 0);
  testing::writeFile(scratch.at("spools/file"), "");
  ASSERT_EQ(symlink("loop2", scratch.at("spools/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", scratch.at("spools/loop2").c_str()), 0);
  if (!complete) {
    GTEST_SKIP() << "giving directories to another user needs root";
  }
  const std::string& base = scratch.path();
  const struct {
    std::string value;  // ZEL_ATTENTION_FILE, below the scratch directory
    Code code;
    std::string path;  // the entry the finding is about, below the scratch directory
    std::string mend;  // a part of what to do
  } cases[] = {
      {"ok/att.marker", Code::spoolUsable, "ok/att.hooks", ""},
      {"ok/none", Code::spoolMissing, "ok/none.hooks", "mkdir -m 700 " + base + "/ok/none.hooks"},
      {"nowhere/att", Code::wayMissing, "nowhere", "mkdir -m 700 -p " + base + "/nowhere"},
      {"spools/fifo", Code::spoolNotDirectory, "spools/fifo.hooks", "remove it"},
      {"spools/file/att", Code::wayNotDirectory, "spools/file", "ZEL_ATTENTION_FILE"},
      {"spools/link", Code::spoolSymbolicLink, "spools/link.hooks", "real directory"},
      {"spools/theirs", Code::spoolForeignOwner, "spools/theirs.hooks",
       "chown " + std::to_string(effectiveUserId())},
      {"spools/group", Code::spoolWritableByOthers, "spools/group.hooks",
       "chmod go-w " + base + "/spools/group.hooks"},
      {"open/att", Code::wayWritableByOthers, "open", "chmod go-w " + base + "/open"},
      {"theirs/att", Code::wayForeignOwner, "theirs", "directories of your own"},
      {"sticky/foreign/att", Code::wayForeignEntry, "sticky/foreign", "mkdir -m 700"},
      {"spools/loop1/att", Code::wayTooManyLinks, "spools/loop1", "without the loop"},
  };
  for (const auto& c : cases) {
    const Report report = examine({{"ZEL_ATTENTION_FILE", base + "/" + c.value}});
    ASSERT_EQ(report.findings.size(), 1u) << c.value;
    const Finding& finding = report.findings[0];
    EXPECT_EQ(codeInfo(finding.code).name, codeInfo(c.code).name) << c.value;
    EXPECT_EQ(finding.path, base + "/" + c.path) << c.value;
    EXPECT_NE(finding.mend.find(c.mend), std::string::npos) << c.value << ": " << finding.mend;
    EXPECT_EQ(report.spoolUsable, c.code == Code::spoolUsable) << c.value;
    EXPECT_NE(finding.message.find(base + "/" + c.path), std::string::npos) << finding.message;
  }
  // The owner and mode of the entry stand beside it.
  const Report theirs = examine({{"ZEL_ATTENTION_FILE", base + "/theirs/att"}});
  EXPECT_EQ(theirs.findings[0].owner, otherUser());
  EXPECT_NE(theirs.findings[0].message.find("uid " + std::to_string(otherUser())),
            std::string::npos);
  const Report open = examine({{"ZEL_ATTENTION_FILE", base + "/open/att"}});
  EXPECT_EQ(open.findings[0].mode, 0777u);
  EXPECT_NE(open.findings[0].message.find("mode 0777"), std::string::npos);
  // A refused link says where it leads.
  const Report link = examine({{"ZEL_ATTENTION_FILE", base + "/spools/link"}});
  EXPECT_NE(link.findings[0].message.find("(to group.hooks)"), std::string::npos);
}

// A candidate that "/." makes longer than the kernel takes: the walk skips
// the dots and accepts it, the kernel refuses every file the hook would
// create in it. The advice is the real path.
TEST(ReportEnvironment, APathTooLongForTheKernel) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at("att.hooks").c_str(), 0700), 0);
  std::string value = scratch.path();
  while (value.size() < 4100) {
    value += "/.";
  }
  const Report report = examine({{"ZEL_ATTENTION_FILE", value + "/att.marker"}});
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].code, Code::spoolPathTooLong);
  EXPECT_FALSE(report.spoolUsable);
  EXPECT_EQ(report.findings[0].path, scratch.at("att.hooks"));
  EXPECT_NE(report.findings[0].mend.find(scratch.at("att.marker")), std::string::npos)
      << report.findings[0].mend;
  // Short of the limit by the longest name of a file in it, it passes.
  std::string shorter = scratch.path();
  while (shorter.size() + std::string_view("/att.hooks/").size() + 255 < 4094) {
    shorter += "/.";
  }
  const Report usable = examine({{"ZEL_ATTENTION_FILE", shorter + "/att"}});
  ASSERT_EQ(usable.findings.size(), 1u);
  EXPECT_EQ(usable.findings[0].code, Code::spoolUsable);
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
