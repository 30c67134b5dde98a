/*
 * Exercises publish, publishPieces and temporaryName in scratch directories: exclusive publication
 * under a free and a taken name, replacement, empty and multi-piece data, a symbolic link at the
 * final name, failing directories and names, the file mode under a umask and the form of temporary
 * names. Most tests end by listing the directory or its temporary names, to show that every path,
 * failing ones included, removes the temporary file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "hook/spool/names.h"
#include "hook/spool/spool.h"
#include "tests/support/scratch.h"

namespace zel {
namespace {

using testing::listNames;
using testing::readFile;
using testing::Scratch;
using testing::temporaryNames;

TEST(Publish, ExclusiveUnderFreeName) {
  Scratch scratch;
  EXPECT_EQ(publish("payload", scratch.path(), "req-a.json", true), WriteOutcome::written);
  EXPECT_EQ(readFile(scratch.at("req-a.json")), "payload");
  struct stat status {};
  ASSERT_EQ(stat(scratch.at("req-a.json").c_str(), &status), 0);
  // One link only: after linkat the temporary name was unlinked, leaving the final name the
  // inode's sole entry.
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"req-a.json"});
}

TEST(PublishPieces, FileHoldsThePiecesInOrder) {
  Scratch scratch;
  const std::string large(200000, 'p');  // more than one write may take
  // An empty piece and an embedded NUL show that pieces are written by their lengths, not as C
  // strings.
  const std::string_view pieces[] = {"{head:", "", large, std::string_view("\0}", 2)};
  EXPECT_EQ(publishPieces(pieces, scratch.path(), "evt-a.json", false), WriteOutcome::written);
  EXPECT_EQ(readFile(scratch.at("evt-a.json")), "{head:" + large + std::string("\0}", 2));
  EXPECT_EQ(publishPieces({}, scratch.path(), "evt-b.json", false), WriteOutcome::written);
  EXPECT_EQ(readFile(scratch.at("evt-b.json")), "");
  // A taken name under exclusive publication gives `exists`, and its temporary file is removed all
  // the same.
  EXPECT_EQ(publishPieces(pieces, scratch.path(), "evt-a.json", true), WriteOutcome::exists);
  EXPECT_TRUE(temporaryNames(scratch.path()).empty());
}

TEST(Publish, ExclusiveUnderTakenNameLeavesItAlone) {
  Scratch scratch;
  testing::writeFile(scratch.at("req-a.json"), "first");
  struct stat before {};
  ASSERT_EQ(stat(scratch.at("req-a.json").c_str(), &before), 0);
  EXPECT_EQ(publish("second", scratch.path(), "req-a.json", true), WriteOutcome::exists);
  struct stat after {};
  ASSERT_EQ(stat(scratch.at("req-a.json").c_str(), &after), 0);
  // The same inode shows the existing file was left in place, not replaced by one with equal
  // content.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(readFile(scratch.at("req-a.json")), "first");
  EXPECT_TRUE(temporaryNames(scratch.path()).empty());
}

TEST(Publish, ReplacementAndEmptyData) {
  Scratch scratch;
  testing::writeFile(scratch.at("evt-a.json"), "a much longer old content");
  EXPECT_EQ(publish("new", scratch.path(), "evt-a.json", false), WriteOutcome::written);
  EXPECT_EQ(readFile(scratch.at("evt-a.json")), "new");
  EXPECT_EQ(publish("", scratch.path(), "empty", true), WriteOutcome::written);
  EXPECT_EQ(readFile(scratch.at("empty")), "");
  EXPECT_EQ(listNames(scratch.path()), (std::vector<std::string>{"empty", "evt-a.json"}));
}

TEST(Publish, ReplacesASymbolicLinkNotItsTarget) {
  Scratch scratch;
  testing::writeFile(scratch.at("target"), "keep");
  // The link's target is "keep"; renameat replaces the link entry itself, so the target keeps its
  // content and "dropped" becomes a regular file.
  ASSERT_EQ(symlink("target", scratch.at("dropped").c_str()), 0);
  EXPECT_EQ(publish("1", scratch.path(), "dropped", false), WriteOutcome::written);
  EXPECT_EQ(readFile(scratch.at("target")), "keep");
  struct stat status {};
  ASSERT_EQ(lstat(scratch.at("dropped").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(Publish, FailuresLeaveNothingBehind) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.at("evt-dir.json").c_str(), 0700), 0);
  testing::writeFile(scratch.at("file"), "x");
  // renameat onto a directory fails, giving `failed`; linkat onto it fails with EEXIST, giving
  // `exists`.
  EXPECT_EQ(publish("x", scratch.path(), "evt-dir.json", false), WriteOutcome::failed);
  EXPECT_EQ(publish("x", scratch.path(), "evt-dir.json", true), WriteOutcome::exists);
  EXPECT_EQ(publish("x", scratch.at("missing"), "a", false), WriteOutcome::failed);
  // Opening a regular file as the directory fails before anything is created.
  EXPECT_EQ(publish("x", scratch.at("file"), "a", true), WriteOutcome::failed);  // not a directory
  // A name with slashes points into a missing subdirectory: linkat and renameat both fail, and the
  // temporary file is still removed.
  EXPECT_EQ(publish("x", scratch.path(), "no/such/dir", true), WriteOutcome::failed);
  EXPECT_EQ(publish("x", scratch.path(), "no/such/dir", false), WriteOutcome::failed);
  EXPECT_EQ(listNames(scratch.path()), (std::vector<std::string>{"evt-dir.json", "file"}));
}

TEST(Publish, ModeIs0600UnderUmask) {
  Scratch scratch;
  // The umask is restored before the checks, so later tests in the process are not affected.
  const mode_t previous = umask(022);
  EXPECT_EQ(publish("x", scratch.path(), "a", true), WriteOutcome::written);
  EXPECT_EQ(publish("x", scratch.path(), "b", false), WriteOutcome::written);
  umask(previous);
  for (const char* name : {"a", "b"}) {
    struct stat status {};
    ASSERT_EQ(stat(scratch.at(name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
  }
}

TEST(Publish, TemporaryNameForm) {
  // The pid of this process, then eight lower-case hexadecimal digits, anchored at both ends by
  // regex_match.
  const std::regex form("\\.zel-hook-" + std::to_string(getpid()) + "-[0-9a-f]{8}\\.tmp");
  const std::optional<std::string> first = temporaryName();
  const std::optional<std::string> second = temporaryName();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  // The pid part is the same for both calls, so they differ only through the random digits.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(names::entryKind(*first), names::EntryKind::temporary);
}

}  // namespace
}  // namespace zel
