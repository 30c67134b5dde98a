/*
 * Checks readAllCapped against pipes, unlinked temporary files and a late writer on a non-blocking
 * pipe. Each case gives a cap exactly the content's size, which must succeed, and one byte less,
 * which must return absent.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "hook/io/io.h"

namespace zel {
namespace {

TEST(ReadAllCapped, PipeAcrossManyReads) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string content(40000, 'p');
  ASSERT_EQ(write(ends[1], content.data(), content.size()), 40000);
  close(ends[1]);
  // A cap equal to the size is accepted, because the loop gives up only once the content passes
  // the cap.
  EXPECT_EQ(readAllCapped(ends[0], 40000), content);
  close(ends[0]);

  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], content.data(), content.size()), 40000);
  close(ends[1]);
  EXPECT_EQ(readAllCapped(ends[0], 39999), std::nullopt);
  close(ends[0]);

  // A read on -1 fails with EBADF, which is neither EINTR nor EAGAIN, so no retry.
  EXPECT_EQ(readAllCapped(-1, 10), std::nullopt);  // a read error is absent
}

TEST(ReadAllCapped, SizesAroundTheBufferBoundaries) {
  // The first reads take 16 KiB on the stack, later ones 64 KiB on the heap:
  // every size around those steps, from a file (whole reads) and at the cap.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385},
                            size_t{16384 + 65536}, size_t{16384 + 65536 + 1}, size_t{300001}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      // A varied byte pattern makes a chunk appended out of place or twice show up as a mismatch.
      content[i] = static_cast<char>(i * 13 % 251);
    }
    char path[] = "/tmp/zel-read-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    unlink(path);
    ASSERT_EQ(write(descriptor, content.data(), size), static_cast<ssize_t>(size));
    ASSERT_EQ(lseek(descriptor, 0, SEEK_SET), 0);
    EXPECT_TRUE(readAllCapped(descriptor, static_cast<int64_t>(size)) == content);
    if (size > 0) {
      ASSERT_EQ(lseek(descriptor, 0, SEEK_SET), 0);
      EXPECT_EQ(readAllCapped(descriptor, static_cast<int64_t>(size) - 1), std::nullopt);
    }
    close(descriptor);
  }
}

TEST(ReadAllCapped, WaitsOnANonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The first read meets EAGAIN and must wait in awaitReady rather than return early.
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  std::thread writer([&] {
    const timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(write(ends[1], "late", 4), 4);
    close(ends[1]);
  });
  EXPECT_EQ(readAllCapped(ends[0], 100), "late");
  writer.join();
  close(ends[0]);
}

}  // namespace
}  // namespace zel
