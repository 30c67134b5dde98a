#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hook/io/io.h"
#include "tests/support/scratch.h"

namespace zel {
namespace {

TEST(WriteFully, WritesEverythingOrReportsFailure) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_TRUE(writeFully(pipeEnds[1], ""));
  EXPECT_TRUE(writeFully(pipeEnds[1], "abc"));
  char buffer[4] = {};
  ASSERT_EQ(read(pipeEnds[0], buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  close(pipeEnds[0]);
  // With the reader gone and SIGPIPE ignored the write fails with EPIPE.
  (void)signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeFully(pipeEnds[1], "x"));
  close(pipeEnds[1]);
  EXPECT_FALSE(writeFully(-1, "x"));
}

TEST(WriteFully, WaitsOnANonBlockingPipeUntilEverythingIsTaken) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK), 0);
  // Far more than a pipe holds, so the writer meets EAGAIN many times while
  // the reader starts late and takes small bites.
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 % 251);
  }
  std::string received;
  std::thread reader([&] { received = testing::readLate(pipeEnds[0], 100); });
  EXPECT_TRUE(writeFully(pipeEnds[1], bytes));
  close(pipeEnds[1]);
  reader.join();
  close(pipeEnds[0]);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

}  // namespace
}  // namespace zel
