// A hostile process environment: a file-size limit, a non-blocking standard
// output read late, standard descriptors closed, a standard output that is a
// file. The program still exits 0
// quietly, leaves no temporary file and never writes where it should not.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"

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
      // Standard output is a file too: an answer the limit would cut is not
      // written at all, and the program still ends normally.
      {"answer of 4 KiB to a file",
       {"permission", "--wait", "5"},
       R"({"tool_use_id":"big"})",
       true,
       {"req-big.json", "res-big.json"},
       ""},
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

// A regular file as standard output, as a host that sends a hook's output
// to a log might hand over: the answer lands there whole or not at all.
// Where the file already holds bytes, the answer begins at its end: at the
// offset, or, with O_APPEND, wherever the offset stands.
struct FileOutput {
  const char* label;
  size_t held;      // Bytes the file holds before; the offset is at their end.
  size_t answer;    // The answer's size.
  long long limit;  // The file-size limit in bytes; negative for none.
  bool append;      // Opened with O_APPEND, its offset left at 0.
  bool whole;       // The answer follows the bytes held; otherwise they stay alone.
};

const FileOutput kFileOutputs[] = {
    {"3,073 bytes, limit 2,048", 0, 3073, 2048, false, false},
    {"2,048 bytes, limit 2,048", 0, 2048, 2048, false, true},
    {"3,073 bytes, limit 4,096", 0, 3073, 4096, false, true},
    {"after 1,000 bytes, to 2,049", 1000, 1049, 2048, false, false},
    {"after 1,000 bytes, to 2,048", 1000, 1048, 2048, false, true},
    {"appended after 1,000 bytes, to 2,500", 1000, 1500, 2048, true, false},
    {"appended after 1,000 bytes, to 2,000", 1000, 1000, 2048, true, true},
    {"1 MiB, no limit", 0, 1048576, -1, false, true},
};

// Opens `path` as the test's standard output for `output`, holding its bytes
// `held`; returns the descriptor.
int openOutput(const std::string& path, const FileOutput& output, const std::string& held) {
  writeFile(path, held);
  const int descriptor = open(path.c_str(), O_WRONLY | (output.append ? O_APPEND : 0));
  EXPECT_GE(descriptor, 0) << output.label;
  if (!output.append && descriptor >= 0) {
    EXPECT_EQ(lseek(descriptor, 0, SEEK_END), static_cast<off_t>(held.size())) << output.label;
  }
  return descriptor;
}

TEST(HostileProcess, AnswerToARegularFileIsWholeOrAbsent) {
  for (const FileOutput& output : kFileOutputs) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    const std::string answer = patterned(output.answer);
    writeFile(spool + "/res-f.json", answer);
    const std::string held(output.held, 'h');
    const std::string path = scratch.at("output");
    const int descriptor = openOutput(path, output, held);
    ASSERT_GE(descriptor, 0);
    zel::testing::Run run{
        {"permission", "--wait", "5"}, R"({"tool_use_id":"f"})", {attentionFor(spool)}};
    run.outputTo = descriptor;
    run.fileSizeLimit = output.limit;
    const Outcome outcome = runHook(run);
    close(descriptor);
    expectQuiet(outcome, output.label);
    const std::optional<std::string> written = readFile(path);
    ASSERT_TRUE(written) << output.label;
    EXPECT_EQ(written->size(), held.size() + (output.whole ? answer.size() : 0)) << output.label;
    EXPECT_TRUE(*written == held + (output.whole ? answer : "")) << output.label;
  }
}

// A write to the file that fails part-way is taken back: the program is kept
// from seeing its file-size limit (strace fails its getrlimit), so it writes,
// the limit cuts the write and refuses the next. The file is cut back to the
// bytes it held, and its offset, shared with the host, goes back to their end.
TEST(HostileProcess, AnswerCutPartWayIsTakenBack) {
  const std::optional<std::string> strace = usableStrace();
  if (!strace) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  for (const FileOutput& output : {FileOutput{"after 1,000 bytes", 1000, 3073, 2048, false, false},
                                   FileOutput{"appended", 1000, 3073, 2048, true, false}}) {
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    writeFile(spool + "/res-f.json", patterned(output.answer));
    const std::string held(output.held, 'h');
    const std::string path = scratch.at("output");
    zel::testing::Run run{
        {"permission", "--wait", "5"}, R"({"tool_use_id":"f"})", {attentionFor(spool)}};
    run.fileSizeLimit = output.limit;

    // A first run finds the program's own look at its limit (the launch
    // helper's setrlimit comes before it and names the limit first).
    int descriptor = openOutput(path, output, held);
    ASSERT_GE(descriptor, 0);
    run.outputTo = descriptor;
    const Traced probe = runTraced(*strace, run, {});
    close(descriptor);
    const std::optional<CallSite> site = findCall(probe.log, "getrlimit", {"RLIMIT_FSIZE, NULL"});
    ASSERT_TRUE(site) << output.label << ": the program never reads its file-size limit";
    // The next run publishes its request under the same name again.
    ASSERT_EQ(unlink((spool + "/req-f.json").c_str()), 0);

    descriptor = openOutput(path, output, held);
    ASSERT_GE(descriptor, 0);
    run.outputTo = descriptor;
    const Traced traced = runTraced(
        *strace, run,
        {"-e", "inject=" + site->name + ":error=EPERM:when=" + std::to_string(site->ordinal)});
    const off_t offset = lseek(descriptor, 0, SEEK_CUR);
    close(descriptor);
    expectQuiet(traced.outcome, output.label);
    ASSERT_EQ(linesWith(traced.log, "(INJECTED)").size(), 1u) << output.label;
    // The limit did cut a write: 1,048 of the answer's bytes landed first.
    EXPECT_EQ(linesWith(traced.log, ", 3073) = 1048").size(), 1u) << output.label;
    EXPECT_EQ(readFile(path), held) << output.label;
    EXPECT_EQ(offset, static_cast<off_t>(held.size())) << output.label;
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
