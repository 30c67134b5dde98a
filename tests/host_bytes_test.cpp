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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"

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
    // without it: a file the answer did not fit was not touched, its
    // offset included.
    const off_t expectedOffset = c.written ? static_cast<off_t>(start + answer.size()) : c.offset;
    EXPECT_EQ(offset, expectedOffset) << c.label;
  }
}

// Returns the size of the file at `path`, or -1.
off_t sizeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Another process appends to the host's file while the hook's answer goes
// there (the host opened it with O_APPEND, as ">>" does), on a file system
// that is full. The other writer's line comes once the answer has changed
// the file's size (or, where nothing is to be written, after two seconds),
// freeing room first. The hook undoes only what it wrote: the other
// writer's line stays, whatever the hook did. strace holds the hook where
// its undo begins, so that the line lands in that moment, and fails the
// answer's second write itself: the room the other writer frees could
// otherwise let that write through, with the line between the answer's two
// parts.
TEST(HostBytes, AnotherWritersBytesSurviveTheUndo) {
  const std::optional<std::string> strace = usableStrace();
  if (!strace) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const struct {
    const char* label;
    std::vector<std::string> options;  // What strace does to the hook.
    bool answerMayRemain;              // Part of the answer may stay before the line.
    int lineAfterSeconds;              // When the line comes if the size has not changed:
                                       // long where the answer must change it, since an
                                       // emulated program under strace starts slowly.
  } cases[] = {
      // The reservation fails on the full file system: nothing is written.
      // (A program that cut the file back would cut the line with it.)
      {"space reserved first", {"-e", "inject=ftruncate:delay_enter=400000"}, false, 2},
      // A file system that cannot reserve: the answer is written, fails
      // part-way and is undone, while the line comes in.
      {"no reservation, undone while another writes",
       // The hold is long beside the other writer's few calls, which a
       // loaded machine may delay by far more than a few milliseconds.
       // The program's second write is the answer's second, after the
       // answer's first, which the full file cuts short (the request goes
       // out with writev).
       {"-e", "inject=fallocate:error=EOPNOTSUPP", "-e", "inject=write:error=ENOSPC:when=2", "-e",
        "inject=lseek:delay_enter=1500000"},
       true,
       30},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    SmallTmpfs tmpfs(scratch.at("small"));
    if (!tmpfs.mounted) {
      GTEST_SKIP() << tmpfs.refusal;
    }
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    const std::string answer = patterned(2000, 1);
    writeFile(spool + "/res-h.json", answer);
    const std::string held = patterned(kHeld, 2);
    const std::string path = tmpfs.path + "/host";
    writeFile(path, held);
    ASSERT_TRUE(fill(tmpfs.path)) << c.label;
    const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);

    const std::string line = "the other writer's line\n";
    std::thread writer([&] {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(c.lineAfterSeconds);
      while (sizeOf(path) == static_cast<off_t>(kHeld) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      unlink((tmpfs.path + "/filler").c_str());
      const int other = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_EQ(write(other, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      close(other);
    });
    zel::testing::Run run{
        {"permission", "--wait", "5"}, R"({"tool_use_id":"h"})", {attentionFor(spool)}};
    run.outputTo = descriptor;
    const Traced traced = runTraced(*strace, run, c.options);
    writer.join();
    close(descriptor);
    expectQuiet(traced.outcome, c.label);
    const std::optional<std::string> after = readFile(path);
    ASSERT_TRUE(after) << c.label;
    ASSERT_TRUE(after->starts_with(held)) << c.label << ": the host's bytes were changed";
    EXPECT_TRUE(after->ends_with(line)) << c.label << ": the other writer's line is lost";
    const std::string between =
        after->substr(held.size(), after->size() - held.size() -
                                       std::min(after->size() - held.size(), line.size()));
    if (c.answerMayRemain) {
      EXPECT_TRUE(answer.starts_with(between)) << c.label;
      const bool failedThere =
          std::any_of(traced.log.begin(), traced.log.end(), [&](const std::string& call) {
            return call.find("write(1<" + path + ">") != std::string::npos &&
                   call.find("(INJECTED)") != std::string::npos;
          });
      EXPECT_TRUE(failedThere) << c.label << ": the failure did not land on the answer's write";
    } else {
      EXPECT_EQ(between, "") << c.label;
    }
  }
}

#if defined(__linux__)
// Sets or clears the append-only flag of the file at `path`; returns the
// error number, 0 on success.
int setAppendOnly(const std::string& path, bool on) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return errno;
  }
  int flags = 0;
  int error = 0;
  if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    if (ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) {
      error = errno;
    }
  }
  close(descriptor);
  return error;
}
#endif

// An append-only file (chattr +a) can never be cut back: it gets the answer
// only when the answer's room was reserved first. On a full file system
// nothing is written, and where the file system cannot reserve, nothing is
// written either.
TEST(HostBytes, AnAppendOnlyFileGetsTheAnswerOnlyWithItsRoomReserved) {
#if !defined(__linux__)
  GTEST_SKIP() << "append-only files are set with chattr on Linux";
#else
  const std::optional<std::string> strace = usableStrace();
  const struct {
    const char* label;
    bool full;
    bool unsupported;  // strace makes the reservation unsupported
    bool written;
  } cases[] = {
      {"full", true, false, false},
      {"room", false, false, true},
      {"room, no reservation possible", false, true, false},
  };
  for (const auto& c : cases) {
    if (c.unsupported && !strace) {
      continue;
    }
    Scratch scratch;
    SmallTmpfs tmpfs(scratch.at("small"));
    if (!tmpfs.mounted) {
      GTEST_SKIP() << tmpfs.refusal;
    }
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    const std::string answer = patterned(2000, 1);
    writeFile(spool + "/res-h.json", answer);
    const std::string held = patterned(kHeld, 2);
    const std::string path = tmpfs.path + "/host";
    writeFile(path, held);
    if (const int error = setAppendOnly(path, true); error != 0) {
      GTEST_SKIP() << "this file system has no append-only files (" << std::strerror(error) << ")";
    }
    if (c.full) {
      ASSERT_TRUE(fill(tmpfs.path)) << c.label;
    }
    const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << c.label;
    zel::testing::Run run{
        {"permission", "--wait", "5"}, R"({"tool_use_id":"h"})", {attentionFor(spool)}};
    run.outputTo = descriptor;
    const Outcome outcome =
        c.unsupported ? runTraced(*strace, run, {"-e", "inject=fallocate:error=EOPNOTSUPP"}).outcome
                      : runHook(run);
    close(descriptor);
    expectQuiet(outcome, c.label);
    EXPECT_EQ(readFile(path), c.written ? held + answer : held) << c.label;
    EXPECT_EQ(setAppendOnly(path, false), 0) << c.label;
  }
#endif
}

}  // namespace
}  // namespace zel::testing
