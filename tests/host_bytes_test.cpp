// A regular file that the host hands over as standard output may hold bytes
// of its own where the answer would go. The answer lands whole, or the file
// stays as it was: its bytes, its size and the offset the host shares. A
// full file system makes the write fail part-way, after it has written over
// some of those bytes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

std::string patterned(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  }
  return bytes;
}

// A tmpfs of 256 KiB mounted on a directory, unmounted when it goes away.
struct SmallTmpfs {
  std::string path;
  bool mounted = false;
  std::string refusal;  // Why it could not be mounted.

  explicit SmallTmpfs(std::string where) : path(std::move(where)) {
#if defined(__linux__)
    if (geteuid() != 0) {
      refusal = "mounting a tmpfs needs root";
      return;
    }
    if (mkdir(path.c_str(), 0755) != 0) {
      refusal = std::string("mkdir: ") + std::strerror(errno);
      return;
    }
    if (mount("zel-test", path.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
      refusal = std::string("mount -t tmpfs refused: ") + std::strerror(errno);
      return;
    }
    mounted = true;
#else
    refusal = "the test mounts a Linux tmpfs";
#endif
  }
  ~SmallTmpfs() {
#if defined(__linux__)
    if (mounted) {
      EXPECT_EQ(umount2(path.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
#endif
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
};

// Fills the file system of `directory` to its last byte; returns whether a
// further byte is refused with ENOSPC.
bool fill(const std::string& directory) {
  const std::string path = directory + "/filler";
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return false;
  }
  const std::string block(4096, 'f');
  while (write(descriptor, block.data(), block.size()) > 0) {
  }
  while (write(descriptor, "f", 1) > 0) {
  }
  close(descriptor);
  const int probe = open((directory + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (probe < 0) {
    return errno == ENOSPC;
  }
  const bool refused = write(probe, "p", 1) < 0 && errno == ENOSPC;
  close(probe);
  return refused;
}

struct HostFile {
  const char* label;
  off_t offset;   // Where the host's offset stands (0 with O_APPEND).
  size_t answer;  // The answer's size.
  int flags;      // How the host opened it: O_RDWR or O_WRONLY, maybe O_APPEND.
  bool full;      // The file system is full.
  bool written;   // The answer lands at the offset (or the end, with O_APPEND).
};

// The host's file holds 4,000 bytes: in a tmpfs, within its first page of
// 4,096, so that a full file system still takes 96 bytes past the end.
constexpr size_t kHeld = 4000;

const HostFile kHostFiles[] = {
    // The write covers the last 500 bytes, then the next page is refused.
    {"read-write, offset inside, full", 3500, 2000, O_RDWR, true, false},
    {"read-write, offset at the end, full", 4000, 2000, O_RDWR, true, false},
    {"appended, full", 0, 2000, O_RDWR | O_APPEND, true, false},
    {"write-only appended, full", 0, 2000, O_WRONLY | O_APPEND, true, false},
    {"write-only, offset inside, full", 3500, 2000, O_WRONLY, true, false},
    // Bytes that cannot be read back are never written over.
    {"write-only, offset inside, room", 3500, 2000, O_WRONLY, false, false},
    {"write-only, offset at the end, room", 4000, 2000, O_WRONLY, false, true},
    {"read-write, offset inside, room", 3500, 2000, O_RDWR, false, true},
    // Written over bytes that are there already: no new page is needed.
    {"read-write, answer within the file, full", 1000, 2000, O_RDWR, true, true},
};

TEST(HostBytes, AnswerLandsWholeOrTheFileStaysAsItWas) {
  for (const HostFile& c : kHostFiles) {
    Scratch scratch;
    SmallTmpfs tmpfs(scratch.at("small"));
    if (!tmpfs.mounted) {
      GTEST_SKIP() << tmpfs.refusal;
    }
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    const std::string answer = patterned(c.answer, 1);
    writeFile(spool + "/res-h.json", answer);
    const std::string held = patterned(kHeld, 2);
    const std::string path = tmpfs.path + "/host";
    writeFile(path, held);
    if (c.full) {
      ASSERT_TRUE(fill(tmpfs.path)) << c.label << ": the tmpfs would not fill";
    }
    const int descriptor = open(path.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << c.label;
    ASSERT_EQ(lseek(descriptor, c.offset, SEEK_SET), c.offset) << c.label;

    zel::testing::Run run{
        {"permission", "--wait", "5"}, R"({"tool_use_id":"h"})", {attentionFor(spool)}};
    run.outputTo = descriptor;
    const Outcome outcome = runHook(run);
    const off_t offset = lseek(descriptor, 0, SEEK_CUR);
    close(descriptor);
    expectQuiet(outcome, c.label);

    const bool append = (c.flags & O_APPEND) != 0;
    const size_t start = append ? kHeld : static_cast<size_t>(c.offset);
    std::string expected = held;
    if (c.written) {
      expected.resize(std::max(kHeld, start + answer.size()));
      expected.replace(start, answer.size(), answer);
    }
    const std::optional<std::string> after = readFile(path);
    ASSERT_TRUE(after) << c.label;
    EXPECT_EQ(after->size(), expected.size()) << c.label;
    EXPECT_TRUE(*after == expected) << c.label << ": the host's bytes were changed";
    // The host's next write lands after the answer, or where it would have
    // without it; with O_APPEND the offset is left at the end, where every
    // write lands anyway.
    const off_t expectedOffset =
        c.written ? static_cast<off_t>(start + answer.size())
                  : static_cast<off_t>(append ? kHeld : static_cast<size_t>(c.offset));
    EXPECT_EQ(offset, expectedOffset) << c.label;
  }
}

}  // namespace
}  // namespace zel::testing
