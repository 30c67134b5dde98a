#include "doctor/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace zel::doctor {
namespace {

using testing::readFile;
using testing::Scratch;
using testing::writeFile;

TEST(AppendRecord, CreatesThe0600FileAndAppends) {
  Scratch scratch;
  const std::string file = scratch.at("record.txt");
  const mode_t previous = umask(022);
  EXPECT_EQ(appendRecord(file, "one\n"), RecordOutcome::appended);
  umask(previous);
  EXPECT_EQ(appendRecord(file, "two\n"), RecordOutcome::appended);
  EXPECT_EQ(readFile(file), "one\ntwo\n");
  struct stat status {};
  ASSERT_EQ(lstat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Whatever someone else may have placed at the name is left as it was.
TEST(AppendRecord, RefusesWhatItCannotTrust) {
  Scratch scratch;
  writeFile(scratch.at("target"), "untouched");
  ASSERT_EQ(symlink("target", scratch.at("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", scratch.at("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(scratch.at("fifo").c_str(), 0600), 0);  // no reader: must not block
  ASSERT_EQ(mkdir(scratch.at("dir").c_str(), 0700), 0);
  writeFile(scratch.at("open"), "untouched");
  ASSERT_EQ(chmod(scratch.at("open").c_str(), 0620), 0);
  // A second name for a file of the user's, as another user may make one
  // where hard links to others' files are allowed.
  writeFile(scratch.at("mine"), "untouched");
  ASSERT_EQ(link(scratch.at("mine").c_str(), scratch.at("linked").c_str()), 0);
  const struct {
    const char* name;
    RecordOutcome outcome;
  } cases[] = {
      {"link", RecordOutcome::symbolicLink}, {"dangling", RecordOutcome::symbolicLink},
      {"fifo", RecordOutcome::failed},  // opened for writing without a reader
      {"dir", RecordOutcome::failed},        {"open", RecordOutcome::writableByOthers},
      {"linked", RecordOutcome::hardLinked}, {"mine", RecordOutcome::hardLinked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appendRecord(scratch.at(c.name), "record\n"), c.outcome) << c.name;
  }
  EXPECT_EQ(readFile(scratch.at("target")), "untouched");
  EXPECT_EQ(readFile(scratch.at("open")), "untouched");
  EXPECT_EQ(readFile(scratch.at("mine")), "untouched");
  EXPECT_EQ(testing::listNames(scratch.path()),
            (std::vector<std::string>{"dangling", "dir", "fifo", "link", "linked", "mine", "open",
                                      "target"}));

  writeFile(scratch.at("theirs"), "untouched");
  if (chown(scratch.at("theirs").c_str(), testing::otherUser(), testing::otherUser()) != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  EXPECT_EQ(appendRecord(scratch.at("theirs"), "record\n"), RecordOutcome::foreignOwner);
  EXPECT_EQ(readFile(scratch.at("theirs")), "untouched");
}

TEST(AppendRecord, AFifoWithAReaderIsNoRegularFile) {
  Scratch scratch;
  ASSERT_EQ(mkfifo(scratch.at("fifo").c_str(), 0600), 0);
  const int reader = open(scratch.at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(appendRecord(scratch.at("fifo"), "record\n"), RecordOutcome::notRegular);
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing was written
  close(reader);
}

// The directory that holds the record is walked to as the spool is: a
// directory others may change, or another user's link in a sticky one
// (their /tmp/recdir leading into the user's home), takes no record, and
// nothing lands where the link leads.
TEST(AppendRecord, TheWayToTheRecordIsTheUsersOwn) {
  Scratch scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(scratch.at("home").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(scratch.at("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(scratch.at("open").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(scratch.at("sticky").c_str(), 0777), 0);
  ASSERT_EQ(chmod(scratch.at("sticky").c_str(), 01777), 0);
  ASSERT_EQ(symlink("../home", scratch.at("sticky/recdir").c_str()), 0);
  ASSERT_EQ(symlink("../home", scratch.at("sticky/mine").c_str()), 0);
  EXPECT_EQ(appendRecord(scratch.at("open/report"), "record\n"), RecordOutcome::unsafeWay);
  EXPECT_EQ(testing::listNames(scratch.at("open")), std::vector<std::string>{});
  // A link of the user's own in a sticky directory leads where it says.
  EXPECT_EQ(appendRecord(scratch.at("sticky/mine/report"), "record\n"), RecordOutcome::appended);
  EXPECT_EQ(readFile(scratch.at("home/report")), "record\n");
  if (lchown(scratch.at("sticky/recdir").c_str(), testing::otherUser(), testing::otherUser()) !=
      0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  EXPECT_EQ(appendRecord(scratch.at("sticky/recdir/other"), "record\n"), RecordOutcome::unsafeWay);
  EXPECT_EQ(testing::listNames(scratch.at("home")), std::vector<std::string>{"report"});
}

}  // namespace
}  // namespace zel::doctor
