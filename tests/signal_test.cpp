// A host asks a hook to end with a signal (SIGTERM, mostly), or has left it
// an alarm or an ignored signal. Wherever the program is, blocked on standard
// input or waiting for a response, a signal that ends a process by default
// ends it with status 0 and nothing on standard error; one the host left
// ignored stays ignored; SIGTSTP still stops it.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

// Its own names: the program tests are compiled several files to a unit.
namespace zel::testing::signals {
namespace {

const std::string kPayload = R"({"tool_use_id":"w","tool_name":"Bash"})";
const std::string kResponse = R"({"decision":"allow"})";

void pause(long milliseconds) {
  const timespec span{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
  nanosleep(&span, nullptr);
}

// Waits up to 20 s for `path` to exist; returns whether it does.
bool waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat status {};
  while (stat(path.c_str(), &status) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    pause(5);
  }
  return true;
}

// A permission hook that waits 60 s for an answer that does not come; the
// child is killed after 30 s, which fails expectQuiet.
Run waitingRun(const std::string& spool) {
  zel::testing::Run run{{"permission", "--wait", "60"}, kPayload, {attentionFor(spool)}};
  run.timeoutSeconds = 30;
  return run;
}

// Places the response in one step, as the companion does.
void answer(const std::string& spool) {
  writeFile(spool + "/.answer", kResponse);
  ASSERT_EQ(rename((spool + "/.answer").c_str(), (spool + "/res-w.json").c_str()), 0);
}

// Starts `run` as a host does that spawns from a thread with `blocked` in
// its signal mask and does not reset it: the mask carries across exec.
Started startBlocking(const Run& run, const std::string& files, const sigset_t& blocked) {
  sigset_t before;
  EXPECT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  Started started = startHook(run, files);
  EXPECT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  return started;
}

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) {
    sigaddset(&set, signal);
  }
  return set;
}

struct NamedSignal {
  std::string name;
  int number;
};

// Every signal that the program ends on quietly.
std::vector<NamedSignal> endingSignals() {
  std::vector<NamedSignal> signals = {
    {"TERM", SIGTERM},
    {"INT", SIGINT},
    {"HUP", SIGHUP},
    {"QUIT", SIGQUIT},
    {"ALRM", SIGALRM},
    {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},
    {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},
    {"XCPU", SIGXCPU},
#if defined(__linux__)
    {"IO", SIGIO},
    {"PWR", SIGPWR},
    {"STKFLT", SIGSTKFLT},
#endif
  };
#if defined(__linux__)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    signals.push_back({"RTMIN+" + std::to_string(number - SIGRTMIN), number});
  }
#endif
  return signals;
}

// Each signal, as the host started the program: with its default action, and
// also blocked (every one of them) by a parent that spawns from a thread that
// blocks them, which the program must not take as a wish to keep them out.
TEST(Signals, EveryEndingSignalDuringTheWaitEndsItQuietly) {
  std::string unknown;
  sigset_t all;
  sigemptyset(&all);
  for (const NamedSignal& signal : endingSignals()) {
    sigaddset(&all, signal.number);
  }
  std::vector<std::pair<NamedSignal, bool>> cases;
  for (const bool blocked : {false, true}) {
    for (const NamedSignal& signal : endingSignals()) {
      cases.emplace_back(signal, blocked);
    }
  }
  for (const auto& [signal, blocked] : cases) {
    const std::string label = "SIG" + signal.name + (blocked ? ", blocked by the parent" : "");
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    // Far longer than the program takes to end, far shorter than its wait.
    zel::testing::Run run = waitingRun(spool);
    run.timeoutSeconds = 10;
    const Started started = startBlocking(run, scratch.path(), blocked ? all : setOf({}));
    ASSERT_GE(started.pid, 0);
    // Once the request is published the program is on its way to the wait.
    ASSERT_TRUE(waitForFile(spool + "/req-w.json")) << label;
    if (kill(started.pid, signal.number) != 0) {
      // qemu-user keeps the last real-time signals for itself: a program it
      // runs cannot send them. Such a number is no signal here.
      const int error = errno;
      kill(started.pid, SIGKILL);
      finishHook(started);
      ASSERT_EQ(error, EINVAL) << label;
      if (!blocked) {
        unknown += " SIG" + signal.name;
      }
      continue;
    }
    const Outcome outcome = finishHook(started);
    expectQuiet(outcome, label);
    EXPECT_EQ(outcome.output, "") << label;
    EXPECT_EQ(listNames(spool), std::vector<std::string>{"req-w.json"}) << label;
    EXPECT_EQ(readFile(spool + "/req-w.json"), kPayload) << label;
  }
  if (!unknown.empty()) {
    std::printf("signals this system does not have, not sent:%s\n", unknown.c_str());
  }
}

// The host starts the hook and holds its standard input open without
// writing the rest of the payload, then cancels it; also as a host that
// spawns with SIGTERM blocked.
TEST(Signals, TermEndsAHookBlockedOnStandardInput) {
  for (const auto& [verb, blocked] : {std::pair{"event", false}, std::pair{"permission", false},
                                      std::pair{"event", true}, std::pair{"permission", true}}) {
    const std::string label =
        std::string(verb) + (blocked ? ", SIGTERM blocked by the parent" : "");
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "{", 1), 1);
    zel::testing::Run run{{verb}, "", {attentionFor(spool)}};
    run.inputFrom = ends[0];
    // Far longer than the program takes to end; without the signal it would
    // read forever.
    run.timeoutSeconds = 10;
    const Started started =
        startBlocking(run, scratch.path(), blocked ? setOf({SIGTERM}) : setOf({}));
    ASSERT_GE(started.pid, 0);
    // The program has taken the first byte, so it is past its start-up and
    // reads on, in vain.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int unread = 1;
    while (unread > 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(ioctl(ends[0], FIONREAD, &unread), 0);
      pause(5);
    }
    EXPECT_EQ(unread, 0) << label << ": the program never read its input";
    pause(50);
    ASSERT_EQ(kill(started.pid, SIGTERM), 0);
    const Outcome outcome = finishHook(started);
    close(ends[1]);
    close(ends[0]);
    expectQuiet(outcome, label);
    EXPECT_EQ(outcome.output, "") << label;
    EXPECT_EQ(listNames(spool), std::vector<std::string>{}) << label;
  }
}

// An alarm survives exec: one the host set before it starts the program
// goes off during the wait.
TEST(Signals, AlarmSetBeforeExecEndsTheWaitQuietly) {
  Scratch scratch;
  const std::string spool = scratch.at("attention.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  zel::testing::Run run = waitingRun(spool);
  run.alarmSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = runHook(run);
  const auto took = std::chrono::steady_clock::now() - start;
  expectQuiet(outcome, "alarm");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(readFile(spool + "/req-w.json"), kPayload);
  // Ended by the alarm, not by the end of its wait.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// SIGUSR1 during the wait: left ignored by the parent, the program goes on
// waiting and relays the answer that comes after it; otherwise it ends.
// Whether the parent also left it blocked changes neither.
TEST(Signals, ASignalTheParentLeftIgnoredStaysIgnored) {
  for (const auto& [ignored, blocked] : {std::pair{true, false}, std::pair{false, false},
                                         std::pair{true, true}, std::pair{false, true}}) {
    const std::string label = std::string(ignored ? "ignored" : "not ignored") +
                              (blocked ? ", blocked by the parent" : "");
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    zel::testing::Run run = waitingRun(spool);
    run.ignoredSignal = ignored ? SIGUSR1 : 0;
    const Started started =
        startBlocking(run, scratch.path(), blocked ? setOf({SIGUSR1}) : setOf({}));
    ASSERT_GE(started.pid, 0);
    ASSERT_TRUE(waitForFile(spool + "/req-w.json")) << label;
    ASSERT_EQ(kill(started.pid, SIGUSR1), 0) << label;
    pause(200);
    answer(spool);
    const Outcome outcome = finishHook(started);
    expectQuiet(outcome, label);
    EXPECT_EQ(outcome.output, ignored ? kResponse : "") << label;
  }
}

// A stop from the terminal stops the program; once continued, it waits on
// and relays the answer.
TEST(Signals, TstpStillStopsIt) {
  Scratch scratch;
  const std::string spool = scratch.at("attention.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  zel::testing::Run run = waitingRun(spool);
  run.ownProcessGroup = true;
  const Started started = startHook(run, scratch.path());
  ASSERT_GE(started.pid, 0);
  ASSERT_TRUE(waitForFile(spool + "/req-w.json"));
  ASSERT_EQ(kill(started.pid, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(started.pid, &status, WUNTRACED), started.pid);
  // Had it not stopped, it would have run out its wait and been reaped here.
  ASSERT_TRUE(WIFSTOPPED(status)) << "the program was not stopped";
  answer(spool);
  ASSERT_EQ(kill(started.pid, SIGCONT), 0);
  const Outcome outcome = finishHook(started);
  expectQuiet(outcome, "continued");
  EXPECT_EQ(outcome.output, kResponse);
}

}  // namespace
}  // namespace zel::testing::signals
