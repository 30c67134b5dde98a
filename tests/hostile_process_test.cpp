// A hostile process environment: a file-size limit, a non-blocking standard
// output read late, standard descriptors closed. The program still exits 0
// quietly, leaves no temporary file and never writes where it should not.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

// Runs the program through the shell, which first applies `setup` (shell
// words such as "ulimit -f 2" or redirections) to itself and then execs it.
std::vector<std::string> shellPrefix(const std::string& setup, const std::string& redirections) {
  return {"/bin/sh", "-c", setup + " exec \"$@\" " + redirections, "sh"};
}

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + i / 977) % 256);
  }
  return bytes;
}

TEST(HostileProcess, FileSizeLimitOfOneKibibyte) {
  const std::string large = R"({"tool_use_id":"big","x":")" + std::string(8192, 'p') + "\"}";
  const std::string answer = patterned(4096);
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    std::string payload;
    bool answered;  // an answer of 4 KiB waits in the spool
    std::vector<std::string> spoolAfter;
    std::string output;
  } cases[] = {
      {"event of 8 KiB", {"event", "Stop"}, large, false, {}, ""},
      {"request of 8 KiB", {"permission", "--wait", "0.2"}, large, false, {}, ""},
      // Standard output is a file too: the answer is cut at the limit, and
      // the program still ends normally.
      {"answer of 4 KiB to a file",
       {"permission", "--wait", "5"},
       R"({"tool_use_id":"big"})",
       true,
       {"req-big.json", "res-big.json"},
       answer.substr(0, 1024)},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    if (c.answered) {
      writeFile(spool + "/res-big.json", answer);
    }
    zel::testing::Run run{c.arguments, c.payload, {attentionFor(spool)}};
    // The shell's ulimit counts 512-byte blocks.
    run.prefix = shellPrefix("ulimit -f 2 &&", "");
    const Outcome outcome = runHook(run);
    expectQuiet(outcome, c.label);
    EXPECT_EQ(outcome.output, c.output) << c.label;
    EXPECT_EQ(listNames(spool), c.spoolAfter) << c.label;  // no temporary file either
  }
}

TEST(HostileProcess, NonBlockingStandardOutputReadLate) {
  for (const size_t size : {size_t{200000}, size_t{1048576}}) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    const std::string answer = patterned(size);
    writeFile(spool + "/res-nb.json", answer);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    zel::testing::Run run{
        {"permission", "--wait", "20"}, R"({"tool_use_id":"nb"})", {attentionFor(spool)}};
    run.outputTo = ends[1];
    const Started started = startHook(run, scratch.path());
    close(ends[1]);
    // The host reads a moment later, long after the pipe has filled.
    const std::string received = readLate(ends[0], 300);
    close(ends[0]);
    expectQuiet(finishHook(started), std::to_string(size));
    EXPECT_EQ(received.size(), answer.size());
    EXPECT_TRUE(received == answer) << size << " bytes arrived altered";
  }
}

TEST(HostileProcess, ClosedStandardDescriptors) {
  // With standard output or error closed, the first files the program opens
  // take their numbers; the answer must never be written into them.
  const std::string payload = R"({"tool_use_id":"c"})";
  for (const std::string redirections : {">&-", "2>&-", ">&- 2>&-"}) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    writeFile(spool + "/res-c.json", "answer");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"event", "Stop"}, {"permission", "--wait", "5"}}) {
      zel::testing::Run run{arguments, payload, {attentionFor(spool)}};
      run.prefix = shellPrefix("", redirections);
      const Outcome outcome = runHook(run);
      EXPECT_EQ(outcome.exitStatus, 0) << redirections << " " << arguments[0];
      EXPECT_EQ(outcome.signal, 0) << redirections << " " << arguments[0];
    }
    EXPECT_EQ(listNames(spool),
              (std::vector<std::string>{"evt-Stop-c.json", "req-c.json", "res-c.json"}))
        << redirections;
    EXPECT_EQ(readFile(spool + "/req-c.json"), payload) << redirections;
    EXPECT_EQ(readFile(spool + "/res-c.json"), "answer") << redirections;
    const std::optional<std::string> event = readFile(spool + "/evt-Stop-c.json");
    ASSERT_TRUE(event) << redirections;
    EXPECT_TRUE(event->ends_with(R"(,"p":)" + payload + "}")) << redirections;
  }
}

}  // namespace
}  // namespace zel::testing
