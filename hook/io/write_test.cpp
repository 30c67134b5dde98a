#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>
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

TEST(WriteFullyPieces, WritesTheConcatenationWhateverThePieces) {
  const struct {
    const char* what;
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"none", {}},
      {"empty pieces only", {"", "", ""}},
      {"an envelope", {"{\"zel\":1,\"p\":", "{\"a\":1}", "}"}},
      {"empty pieces between", {"", "a", "", "", "bc", ""}},
      {"more pieces than one call takes",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_TRUE(writeFully(ends[1], std::span<const std::string_view>(each.pieces)));
    close(ends[1]);
    std::string expected;
    for (const std::string_view piece : each.pieces) {
      expected += piece;
    }
    EXPECT_EQ(testing::readLate(ends[0], 0), expected);
    close(ends[0]);
  }
}

TEST(WriteFullyPieces, ShortWritesResumeInsideAPiece) {
  // Through a non-blocking pipe read late in small bites, writev takes part
  // of a piece many times over: the rest must follow from where it stopped.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string head(70001, 'h');
  std::string body(1 << 19, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 7 % 251);
  }
  const std::string_view pieces[] = {head, body, "}"};
  std::string received;
  std::thread reader([&] { received = testing::readLate(ends[0], 100); });
  EXPECT_TRUE(writeFully(ends[1], pieces));
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(received == head + body + "}");
  // A descriptor that takes nothing fails.
  EXPECT_FALSE(writeFully(-1, pieces));
}

}  // namespace
}  // namespace zel
