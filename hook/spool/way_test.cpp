#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/spool/spool.h"
#include "tests/support/scratch.h"

namespace zel {
namespace {

using testing::otherUser;
using testing::Scratch;

// A tree of directories and links around spools, under a private scratch
// directory. Each row of the table below walks to one spool in it.
struct Tree {
  Scratch scratch;
  bool complete = true;  // false when a part needs root and the tests do not have it

  void directory(const std::string& name, mode_t mode, bool foreign = false) {
    ASSERT_EQ(mkdir(scratch.at(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(chmod(scratch.at(name).c_str(), mode), 0) << name;
    if (foreign && chown(scratch.at(name).c_str(), otherUser(), otherUser()) != 0) {
      complete = false;
    }
  }
  void link(const std::string& name, const std::string& target, bool foreign = false) {
    ASSERT_EQ(symlink(target.c_str(), scratch.at(name).c_str()), 0) << name;
    if (foreign && lchown(scratch.at(name).c_str(), otherUser(), otherUser()) != 0) {
      complete = false;
    }
  }
};

SpoolLookup lookUp(std::string_view value) {
  Environment environment;
  environment.emplace("ZEL_ATTENTION_FILE", value);
  return lookUpSpool(environment);
}

TEST(WayToSpool, EveryDirectoryOnTheWayIsTheUsersAndClosedToOthers) {
  Tree tree;
  tree.directory("private", 0700);
  tree.directory("private/att.hooks", 0700);
  tree.directory("open", 0777);
  tree.directory("open/sub", 0700);
  tree.directory("open/sub/att.hooks", 0700);
  tree.directory("group", 0770);
  tree.directory("group/att.hooks", 0700);
  tree.directory("theirs", 0755, true);
  tree.directory("theirs/att.hooks", 0700);
  tree.directory("sticky", 01777);
  tree.directory("sticky/att.hooks", 0700);
  tree.directory("sticky/mine", 0700);
  tree.directory("sticky/mine/att.hooks", 0700);
  tree.directory("sticky/foreign", 0755, true);
  tree.directory("sticky/foreign/att.hooks", 0700);
  tree.link("sticky/mylink", "../private");
  tree.link("sticky/theirlink", "../private", true);
  tree.link("private/up",
            "../open/sub");  // the user's own link, through a directory others may write
  tree.link("private/absolute", tree.scratch.at("private"));
  tree.directory("deep", 0700);
  tree.directory("deep/inner", 0700);
  tree.directory("deep/att.hooks", 0700);
  tree.link("private/inner", "../deep/inner");
  tree.link("private/loop1", "loop2");
  tree.link("private/loop2", "loop1");
  tree.link("private/spoollink.hooks", "att.hooks");
  testing::writeFile(tree.scratch.at("private/file.hooks"), "");
  testing::writeFile(tree.scratch.at("private/file"), "");
  const std::string& base = tree.scratch.path();

  const struct {
    std::string value;
    SpoolRefusal refusal;
    std::string at;  // relative to the scratch directory
  } cases[] = {
      {"private/att", SpoolRefusal::none, "private/att.hooks"},
      {"private/./att.marker", SpoolRefusal::none, "private/att.hooks"},
      {"private//att", SpoolRefusal::none, "private/att.hooks"},
      // Somebody who may write above the spool could swap it for a link.
      {"open/sub/att", SpoolRefusal::writableByOthers, "open"},
      {"group/att", SpoolRefusal::writableByOthers, "group"},
      {"theirs/att", SpoolRefusal::foreignOwner, "theirs"},
      // A sticky directory waives the write test, not the owner test of
      // the entry taken from it.
      {"sticky/att", SpoolRefusal::none, "sticky/att.hooks"},
      {"sticky/mine/att", SpoolRefusal::none, "sticky/mine/att.hooks"},
      {"sticky/foreign/att", SpoolRefusal::foreignEntry, "sticky/foreign"},
      {"sticky/mylink/att", SpoolRefusal::none, "private/att.hooks"},
      {"sticky/theirlink/att", SpoolRefusal::foreignEntry, "sticky/theirlink"},
      // The directories a link leads through are checked as well.
      {"private/up/att", SpoolRefusal::writableByOthers, "open"},
      {"private/absolute/att", SpoolRefusal::none, "private/att.hooks"},
      // ".." after a link is the physical parent: deep, not private.
      {"private/inner/../att", SpoolRefusal::none, "deep/att.hooks"},
      // The 41st link followed is loop1 again.
      {"private/loop1/att", SpoolRefusal::tooManyLinks, "private/loop1"},
      {"private/spoollink", SpoolRefusal::symbolicLink, "private/spoollink.hooks"},
      {"private/file", SpoolRefusal::notDirectory, "private/file.hooks"},
      {"private/file/att", SpoolRefusal::notDirectory, "private/file"},
      {"private/none", SpoolRefusal::missing, "private/none.hooks"},
      {"nowhere/att", SpoolRefusal::missing, "nowhere"},
  };
  if (!tree.complete) {
    GTEST_SKIP() << "giving directories and links to another user needs root";
  }
  for (const auto& c : cases) {
    const SpoolLookup lookup = lookUp(base + "/" + c.value);
    EXPECT_EQ(lookup.refusal, c.refusal) << c.value;
    EXPECT_EQ(lookup.at, base + "/" + c.at) << c.value;
    EXPECT_EQ(spoolDirectory({{"ZEL_ATTENTION_FILE", base + "/" + c.value}}).has_value(),
              c.refusal == SpoolRefusal::none)
        << c.value;
  }
  // The path handed on is the one formed from the variable, not the walk's.
  EXPECT_EQ(lookUp(base + "/sticky/mylink/att").candidate, base + "/sticky/mylink/att.hooks");
  EXPECT_EQ(lookUp(base + "/private/none").error, ENOENT);
}

TEST(WayToSpool, TheSpoolItselfIsTheUsersAndClosedToOthers) {
  Tree tree;
  tree.directory("open.hooks", 0777);
  tree.directory("sticky.hooks", 01777);
  tree.directory("theirs.hooks", 0700, true);
  tree.directory("readable.hooks", 0755);
  if (!tree.complete) {
    GTEST_SKIP() << "giving a directory to another user needs root";
  }
  const std::string& base = tree.scratch.path();
  EXPECT_EQ(lookUp(base + "/open").refusal, SpoolRefusal::writableByOthers);
  EXPECT_EQ(lookUp(base + "/sticky").refusal, SpoolRefusal::writableByOthers);
  const SpoolLookup theirs = lookUp(base + "/theirs");
  EXPECT_EQ(theirs.refusal, SpoolRefusal::foreignOwner);
  EXPECT_EQ(theirs.owner, otherUser());
  EXPECT_TRUE(theirs.atSpool);
  EXPECT_EQ(lookUp(base + "/readable").refusal, SpoolRefusal::none);
}

TEST(WayToSpool, RelativePathStartsFromTheWorkingDirectoryFromTheTop) {
  Tree tree;
  tree.directory("open", 0777);
  tree.directory("open/sub", 0700);
  tree.directory("open/sub/att.hooks", 0700);
  tree.directory("private", 0700);
  tree.directory("private/att.hooks", 0700);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);

  ASSERT_EQ(chdir(tree.scratch.at("open/sub").c_str()), 0);
  const SpoolLookup under = lookUp("att.marker");
  ASSERT_EQ(chdir(tree.scratch.at("private").c_str()), 0);
  const SpoolLookup mine = lookUp("att");
  const SpoolLookup upAndBack = lookUp("../private/att");
  ASSERT_EQ(chdir(previous), 0);

  EXPECT_EQ(under.refusal, SpoolRefusal::writableByOthers);
  EXPECT_EQ(under.at, tree.scratch.at("open"));
  EXPECT_EQ(mine.refusal, SpoolRefusal::none);
  EXPECT_EQ(mine.candidate, "att.hooks");
  EXPECT_EQ(upAndBack.refusal, SpoolRefusal::none);
}

TEST(WayToSpool, NoVariableNoSpool) {
  EXPECT_EQ(lookUpSpool({}).refusal, SpoolRefusal::unset);
  EXPECT_EQ(lookUp("").refusal, SpoolRefusal::empty);
  EXPECT_EQ(lookUp("").candidate, "");
}

}  // namespace
}  // namespace zel
