// Many copies of the program against one spool at the same moment, with no
// lock between them.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

// Writes all of `bytes` into the pipe `descriptor`, then closes it. SIGPIPE
// is blocked in the calling thread, so a reader that has gone makes the write
// fail (EPIPE, reported) instead of ending the test program.
void writeAllAndClose(int descriptor, std::string_view bytes) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  EXPECT_EQ(pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr), 0);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      ADD_FAILURE() << "write into a hook's input: " << std::strerror(errno) << " after " << written
                    << " of " << bytes.size() << " bytes";
      break;
    }
    written += static_cast<size_t>(count);
  }
  EXPECT_EQ(close(descriptor), 0);
}

// Starts every run, each reading its payload from a pipe, and only when all
// have started feeds the payloads, so that the processes go on from the same
// moment. A payload may be larger than a pipe holds (64 KiB on Linux, 16 to
// 64 KiB on macOS) and a pipe cannot be enlarged everywhere, so each payload
// is written by a thread of its own while its process reads it.
std::vector<Outcome> runTogether(std::vector<Run> runs) {
  std::vector<std::unique_ptr<Scratch>> files;
  std::vector<Started> started;
  std::vector<int> writeEnds;
  for (Run& run : runs) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    // Neither end may reach the processes started after this one: a write end
    // held by another process would keep this one's input from ending.
    EXPECT_EQ(fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
    EXPECT_EQ(fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
    run.inputFrom = ends[0];
    files.push_back(std::make_unique<Scratch>());
    started.push_back(startHook(run, files.back()->path()));
    close(ends[0]);
    writeEnds.push_back(ends[1]);
  }
  std::vector<std::thread> writers;
  for (size_t i = 0; i < runs.size(); ++i) {
    writers.emplace_back(writeAllAndClose, writeEnds[i], std::string_view(runs[i].input));
  }
  // The processes are waited for first: one killed at its timeout closes its
  // pipe, which ends its writer's wait.
  std::vector<Outcome> outcomes;
  for (const Started& child : started) {
    outcomes.push_back(finishHook(child));
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  return outcomes;
}

void expectQuiet(const std::vector<Outcome>& outcomes) {
  for (const Outcome& outcome : outcomes) {
    expectQuiet(outcome);
  }
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(spool.c_str(), 0700), 0); }
  void TearDown() override { EXPECT_EQ(temporaryNames(spool), std::vector<std::string>{}); }

  Scratch scratch;
  std::string spool = scratch.at("attention.hooks");
};

// Of 32 requests with one id, one gets the plain name and one the "-2" name;
// each relays only its own response, and the other 30 publish nothing and
// print nothing.
TEST_F(Concurrency, RequestsWithTheSameId) {
  constexpr int kProcesses = 32;
  writeFile(spool + "/res-same.json", "answer for the plain id");
  writeFile(spool + "/res-same-2.json", "answer for the second id");
  std::vector<zel::testing::Run> runs;
  for (int i = 0; i < kProcesses; ++i) {
    zel::testing::Run run{{"permission", "--wait", "0.3"},
                          R"({"tool_use_id":"same","n":)" + std::to_string(i) + "}",
                          {attentionFor(spool)}};
    run.timeoutSeconds = 30;
    runs.push_back(run);
  }
  const std::vector<Outcome> outcomes = runTogether(runs);
  expectQuiet(outcomes);

  EXPECT_EQ(listNames(spool), (std::vector<std::string>{"req-same-2.json", "req-same.json",
                                                        "res-same-2.json", "res-same.json"}));
  int plain = -1;
  int second = -1;
  int silent = 0;
  for (int i = 0; i < kProcesses; ++i) {
    if (outcomes[i].output == "answer for the plain id") {
      EXPECT_EQ(plain, -1);
      plain = i;
    } else if (outcomes[i].output == "answer for the second id") {
      EXPECT_EQ(second, -1);
      second = i;
    } else {
      EXPECT_EQ(outcomes[i].output, "");
      ++silent;
    }
  }
  ASSERT_NE(plain, -1);
  ASSERT_NE(second, -1);
  EXPECT_EQ(silent, kProcesses - 2);
  // Each request file holds, whole, the payload of the process that relayed
  // its response.
  EXPECT_EQ(readFile(spool + "/req-same.json"), runs[plain].input);
  EXPECT_EQ(readFile(spool + "/req-same-2.json"), runs[second].input);
}

// 64 events of one name and id replace one another: one complete event file
// remains, holding one of the payloads whole.
TEST_F(Concurrency, EventsWithTheSameNameAndId) {
  constexpr int kProcesses = 64;
  std::vector<zel::testing::Run> runs;
  std::vector<std::string> payloads;
  for (int i = 0; i < kProcesses; ++i) {
    std::string payload = R"({"tool_use_id":"one","n":)" + std::to_string(i) + R"(,"pad":")";
    payload.append(20000 + 997 * i, static_cast<char>('a' + i % 26));
    payload += "\"}";
    payloads.push_back(payload);
    zel::testing::Run run{{"event", "Stop"}, payload, {attentionFor(spool)}};
    run.timeoutSeconds = 30;
    runs.push_back(run);
  }
  const std::vector<Outcome> outcomes = runTogether(runs);
  expectQuiet(outcomes);

  ASSERT_EQ(listNames(spool), std::vector<std::string>{"evt-Stop-one.json"});
  const std::string content = readFile(spool + "/evt-Stop-one.json").value_or("");
  std::smatch head;
  static const std::regex envelope(R"(^\{"zel":1,"t":[0-9]+,"p":)");
  ASSERT_TRUE(std::regex_search(content, head, envelope));
  const std::string body = content.substr(static_cast<size_t>(head.length(0)));
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.back(), '}');
  const std::string payload = body.substr(0, body.size() - 1);
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), payload), payloads.end())
      << "the event file holds no one payload whole (" << content.size() << " bytes)";
}

// Events racing around the quota, then all over it: while they run, every
// read of the counter finds one whole integer. Around the quota, at least
// enough events are published to reach it, and the published events and the
// counted drops add up to no more than were sent. Over it, every event is
// dropped and the counter rises by 1 to 64 (concurrent bumps may be lost).
TEST_F(Concurrency, EventsAroundTheQuota) {
  constexpr int kProcesses = 64;
  constexpr int kWaiting = 990;  // Room for 11 more before the quota drops items.
  fillDirectory(spool, "req-fill-", kWaiting);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> broken;
  std::thread reader([&] {
    static const std::regex whole("[1-9][0-9]*");
    while (!done) {
      if (const std::optional<std::string> counter = readFile(spool + "/dropped")) {
        ++reads;
        if (!std::regex_match(*counter, whole)) {
          broken.push_back(*counter);
        }
      }
    }
  });
  const auto round = [&](const std::string& tag) {
    std::vector<zel::testing::Run> runs;
    for (int i = 0; i < kProcesses; ++i) {
      zel::testing::Run run{{"event", "Stop"},
                            R"({"tool_use_id":")" + tag + std::to_string(i) + R"("})",
                            {attentionFor(spool)}};
      run.timeoutSeconds = 30;
      runs.push_back(run);
    }
    expectQuiet(runTogether(runs));
  };
  const auto published = [&](const std::string& tag) {
    int count = 0;
    for (const std::string& name : listNames(spool)) {
      if (name.starts_with("evt-Stop-" + tag)) {
        ++count;
        EXPECT_TRUE(std::regex_match(
            readFile(spool + "/" + name).value_or(""),
            std::regex(R"(\{"zel":1,"t":[0-9]+,"p":\{"tool_use_id":")" + tag + R"([0-9]+"\}\})")))
            << name;
      }
    }
    return count;
  };
  const auto counter = [&] {
    const std::optional<std::string> text = readFile(spool + "/dropped");
    return text ? std::stoi(*text) : 0;
  };

  round("a");
  const int aroundPublished = published("a");
  const int aroundDropped = counter();
  EXPECT_GE(aroundPublished, 1000 - kWaiting + 1);
  EXPECT_LE(aroundPublished + aroundDropped, kProcesses);
  if (aroundPublished < kProcesses) {
    EXPECT_GE(aroundDropped, 1);
  }

  round("b");
  done = true;
  reader.join();
  EXPECT_EQ(published("b"), 0);
  const int overDropped = counter() - aroundDropped;
  EXPECT_GE(overDropped, 1);
  EXPECT_LE(overDropped, kProcesses);
  EXPECT_EQ(broken, std::vector<std::string>{});
  std::printf(
      "quota race: around it %d published and counter %d; over it counter +%d; %d counter "
      "reads while running\n",
      aroundPublished, aroundDropped, overDropped, reads.load());
}

}  // namespace
}  // namespace zel::testing
