#include <fcntl.h>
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
  EXPECT_EQ(readAllCapped(ends[0], 40000), content);
  close(ends[0]);

  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], content.data(), content.size()), 40000);
  close(ends[1]);
  EXPECT_EQ(readAllCapped(ends[0], 39999), std::nullopt);
  close(ends[0]);

  EXPECT_EQ(readAllCapped(-1, 10), std::nullopt);  // a read error is absent
}

TEST(ReadAllCapped, WaitsOnANonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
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
