// The walk that goes on past refused directories, so that one run can name
// every one of them.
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

// Builds an environment holding only ZEL_ATTENTION_FILE, so the lookup sees no other variable; the
// value is passed on as given, even when it is empty.
std::vector<SpoolLookup> everyRefusal(std::string_view value) {
  Environment environment;
  environment.emplace("ZEL_ATTENTION_FILE", value);
  return lookUpSpoolEveryRefusal(environment);
}

TEST(WayToSpoolEveryRefusal, NamesEachRefusedEntryInTheOrderOfTheWay) {
  Scratch scratch;
  // Each directory is made at 0700 and then set with chmod, because mkdir's mode is reduced by the
  // umask and modes such as 0777 or 01777 would not stand otherwise.
  const auto directory = [&](const char* name, mode_t mode) {
    ASSERT_EQ(mkdir(scratch.at(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(chmod(scratch.at(name).c_str(), mode), 0) << name;
  };
  directory("private", 0700);
  directory("private/att.hooks", 0700);
  directory("open", 0777);
  directory("open/group", 0770);
  directory("open/group/att.hooks", 0700);
  directory("open/group/loose.hooks", 0775);
  directory("sticky", 01777);
  directory("theirs", 0755);
  directory("theirs/open", 0757);
  directory("theirs/open/att.hooks", 0700);
  // The link's target is relative to the link's own directory, so "sticky/theirlink" leads to
  // "private", whose spool is accepted; only the link's owner gives a refusal there.
  ASSERT_EQ(symlink("../private", scratch.at("sticky/theirlink").c_str()), 0);
  // Only root can give entries to another user, so without root the cases marked needsRoot are
  // skipped, since their refusals could not arise.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(scratch.at("theirs").c_str(), otherUser(), otherUser()), 0);
    ASSERT_EQ(lchown(scratch.at("sticky/theirlink").c_str(), otherUser(), otherUser()), 0);
  }

  using R = SpoolRefusal;
  const struct {
    const char* value;                                // Below the scratch directory.
    bool needsRoot;                                   // Gives entries to another user.
    std::vector<std::pair<R, std::string>> refusals;  // With the entry, below the scratch.
  } cases[] = {
      {"private/att", false, {}},
      {"open/group/att",
       false,
       {{R::writableByOthers, "open"}, {R::writableByOthers, "open/group"}}},
      {"open/group/loose",
       false,
       {{R::writableByOthers, "open"},
        {R::writableByOthers, "open/group"},
        {R::writableByOthers, "open/group/loose.hooks"}}},
      // Where the walk cannot go on, it stops with what it met so far.
      {"open/nowhere/att", false, {{R::writableByOthers, "open"}, {R::missing, "open/nowhere"}}},
      {"theirs/open/att",
       true,
       {{R::foreignOwner, "theirs"}, {R::writableByOthers, "theirs/open"}}},
      // Another user's link in a sticky directory is refused and followed.
      {"sticky/theirlink/att", true, {{R::foreignEntry, "sticky/theirlink"}}},
  };
  // Each case compares the list from lookUpSpoolEveryRefusal with the expected pairs, then checks
  // that lookUpSpool agrees with its first element.
  for (const auto& c : cases) {
    if (c.needsRoot && !root) {
      std::cout << "skipped " << c.value << ": giving entries to another user needs root\n";
      continue;
    }
    const std::string value = scratch.at(c.value);
    const std::vector<SpoolLookup> found = everyRefusal(value);
    std::vector<std::pair<R, std::string>> seen;
    for (const SpoolLookup& lookup : found) {
      // Only the refusal and the entry's path are compared here; the error and the mode are
      // checked after the loop.
      seen.emplace_back(lookup.refusal, lookup.at);
    }
    std::vector<std::pair<R, std::string>> expected;
    for (const auto& [refusal, at] : c.refusals) {
      // Expected entries are written relative to the scratch directory and made absolute here to
      // match the walk's `at`.
      expected.emplace_back(refusal, scratch.at(at));
    }
    EXPECT_EQ(seen, expected) << c.value;
    // The first refusal is the one the hook stops at.
    const Environment environment{{"ZEL_ATTENTION_FILE", value}};
    const SpoolLookup first = lookUpSpool(environment);
    if (found.empty()) {
      EXPECT_EQ(first.refusal, R::none) << c.value;
    } else {
      EXPECT_EQ(first.refusal, found.front().refusal) << c.value;
      EXPECT_EQ(first.at, found.front().at) << c.value;
    }
  }
  // For "open/nowhere/att" the walk records "open" first and then the missing "open/nowhere", with
  // ENOENT on the second.
  const std::vector<SpoolLookup> missing = everyRefusal(scratch.at("open/nowhere/att"));
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[1].error, ENOENT);
  // Masking with 07777 keeps only the permission bits, so a directory's mode of 040777 compares as
  // 0777.
  EXPECT_EQ(missing[0].mode & 07777, 0777u);
}

TEST(WayToSpoolEveryRefusal, NoVariableIsOneRefusal) {
  // With the variable unset or empty there is no path to walk, and the list holds exactly one
  // refusal that names the cause.
  const std::vector<SpoolLookup> unset = lookUpSpoolEveryRefusal({});
  ASSERT_EQ(unset.size(), 1u);
  EXPECT_EQ(unset[0].refusal, SpoolRefusal::unset);
  const std::vector<SpoolLookup> empty = everyRefusal("");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].refusal, SpoolRefusal::empty);
}

}  // namespace
}  // namespace zel
