/*
 * Checks readFileCapped and its reasons: sizes at and past the cap, and refusal of links,
 * directories, FIFOs, devices, files others may write and files of another user. It also checks
 * that a refused open does not leave its descriptor open.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/spool/spool.h"
#include "tests/support/scratch.h"

namespace zel {
namespace {

using testing::Scratch;
using testing::writeFile;

// Counts the descriptors open in this process by asking each number in turn,
// which works the same on every POSIX system.
int openDescriptorCount() {
  // Only descriptors below 1024 are asked about, so any above that go uncounted.
  int count = 0;
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1) {
      ++count;
    }
  }
  return count;
}

// A file exactly at the cap is read, and one byte more is refused as overCap, at three cap sizes.
// A cap of 0 refuses even one byte.
TEST(ReadFileCapped, SizesAroundTheCap) {
  Scratch scratch;
  const struct {
    size_t size;
    int64_t cap;
    bool present;
  } cases[] = {
      {0, 64, true},
      {64, 64, true},
      {65, 64, false},
      {100, 64, false},
      {65536, 65536, true},
      {65537, 65536, false},
      {1048576, 1048576, true},
      {1048577, 1048576, false},
      {1, 0, false},
  };
  for (const auto& c : cases) {
    std::string content(c.size, 'x');
    // Every seventh byte takes a varying value, starting with zero, so the comparison checks more
    // than a run of one letter.
    for (size_t i = 0; i < content.size(); i += 7) {
      content[i] = static_cast<char>(i % 251);
    }
    writeFile(scratch.at("file"), content);
    const std::optional<std::string> read = readFileCapped(scratch.at("file"), c.cap);
    EXPECT_EQ(read.has_value(), c.present) << c.size << " bytes, cap " << c.cap;
    EXPECT_EQ(readFileCappedWithReason(scratch.at("file"), c.cap).refusal,
              c.present ? FileRefusal::none : FileRefusal::overCap)
        << c.size << " bytes, cap " << c.cap;
    if (read && c.present) {
      EXPECT_EQ(*read, content);
    }
  }
}

// Each case opens the file twice, so an unchanged descriptor count afterwards shows that every
// refused open was closed.
TEST(ReadFileCapped, RefusesWhatIsNotARegularFile) {
  Scratch scratch;
  writeFile(scratch.at("target"), "42");
  ASSERT_EQ(symlink("target", scratch.at("link").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.at("dir").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(scratch.at("fifo").c_str(), 0600), 0);  // no writer: must not block
  const int before = openDescriptorCount();
  const struct {
    std::string path;
    FileRefusal refusal;
  } cases[] = {
      {scratch.at("missing"), FileRefusal::missing},
      {scratch.at("link"), FileRefusal::symbolicLink},
      {scratch.at("dir"), FileRefusal::notRegular},
      {scratch.at("fifo"), FileRefusal::notRegular},
      {"/dev/zero", FileRefusal::notRegular},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readFileCapped(c.path, 64), std::nullopt) << c.path;
    const CappedRead read = readFileCappedWithReason(c.path, 64);
    EXPECT_EQ(read.refusal, c.refusal) << c.path;
    EXPECT_EQ(read.content, std::nullopt) << c.path;
    // The status of an entry, as a listing sees it, gives the same reason.
    struct stat status {};
    // lstat fails for the missing path, so that case is skipped; for the others, the listing's
    // view must give the read's reason.
    if (lstat(c.path.c_str(), &status) == 0) {
      EXPECT_EQ(fileRefusal(status), c.refusal) << c.path;
    }
  }
  EXPECT_EQ(readFileCappedWithReason(scratch.at("missing"), 64).error, ENOENT);
  EXPECT_EQ(readFileCapped(scratch.at("target"), 64), "42");
  EXPECT_EQ(readFileCappedWithReason(scratch.at("target"), 64).refusal, FileRefusal::none);
  EXPECT_EQ(openDescriptorCount(), before);
}

// Others may read a 0644 file, but any group or other write bit refuses the file and its content.
TEST(ReadFileCapped, RefusesAFileOthersMayWrite) {
  Scratch scratch;
  writeFile(scratch.at("open"), "allow");
  const struct {
    mode_t mode;
    FileRefusal refusal;
  } cases[] = {
      {0600, FileRefusal::none},
      {0644, FileRefusal::none},
      {0620, FileRefusal::writableByOthers},
      {0602, FileRefusal::writableByOthers},
      {0666, FileRefusal::writableByOthers},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(scratch.at("open").c_str(), c.mode), 0);
    const CappedRead read = readFileCappedWithReason(scratch.at("open"), 64);
    EXPECT_EQ(read.refusal, c.refusal) << std::oct << c.mode;
    EXPECT_EQ(read.content.has_value(), c.refusal == FileRefusal::none) << std::oct << c.mode;
  }
}

TEST(ReadFileCapped, RefusesAnotherUsersFile) {
  Scratch scratch;
  writeFile(scratch.at("foreign"), "allow");
  if (chown(scratch.at("foreign").c_str(), testing::otherUser(), testing::otherUser()) != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  EXPECT_EQ(readFileCapped(scratch.at("foreign"), 64), std::nullopt);
  EXPECT_EQ(readFileCappedWithReason(scratch.at("foreign"), 64).refusal, FileRefusal::foreignOwner);
  // Once the file is given to root it is read, since root is a trusted owner.
  ASSERT_EQ(chown(scratch.at("foreign").c_str(), 0, 0), 0);
  EXPECT_EQ(readFileCapped(scratch.at("foreign"), 64), "allow");  // root's is believed
}

}  // namespace
}  // namespace zel
