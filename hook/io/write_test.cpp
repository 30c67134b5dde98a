#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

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

// Pieces longer than a pipe holds, empty ones among them, in one writev where
// it can: on a non-blocking pipe each call takes part of a piece, and the
// next must go on from the byte after it.
TEST(WritePiecesFully, GoesOnMidPieceUntilEveryPieceIsTakenInOrder) {
  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<char>(i * 13 % 251);
  }
  const std::string second(70001, 'b');
  // Three pieces as an envelope has, and more than one writev takes at once.
  const std::vector<std::vector<std::string_view>> cases = {
      {"{\"head\":1,\"p\":", large, "}"},
      {"", large, "", second, "", "z"},
      {"1", "2", "3", "4", "5", "6", "7", "8", "9", large},
  };
  for (const std::vector<std::string_view>& pieces : cases) {
    std::string expected;
    for (const std::string_view piece : pieces) {
      expected += piece;
    }
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK), 0);
    std::string received;
    std::thread reader([&] { received = testing::readLate(pipeEnds[0], 50); });
    EXPECT_TRUE(writePiecesFully(pipeEnds[1], pieces)) << pieces.size() << " pieces";
    close(pipeEnds[1]);
    reader.join();
    close(pipeEnds[0]);
    EXPECT_EQ(received.size(), expected.size()) << pieces.size() << " pieces";
    EXPECT_TRUE(received == expected) << pieces.size() << " pieces";
  }
}

TEST(WritePiecesFully, ReportsAFailedWriteAndTakesNothingAsDone) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::vector<std::string_view> none = {"", ""};
  EXPECT_TRUE(writePiecesFully(pipeEnds[1], none));
  close(pipeEnds[0]);
  (void)signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> pieces = {"a", "b"};
  EXPECT_FALSE(writePiecesFully(pipeEnds[1], pieces));
  close(pipeEnds[1]);
  EXPECT_FALSE(writePiecesFully(-1, pieces));
}

}  // namespace
}  // namespace zel
