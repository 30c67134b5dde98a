// A process killed at any moment of a publication: a final name never holds
// a partial or empty file, and only temporary files may stay behind.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "hook/spool/names.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"

// The crash scenes keep their own names: the program tests are compiled several
// files to a unit, and the fault tests have scenes of their own.
namespace zel::testing::crash {
namespace {

enum class Scene {
  event,    // A large event replacing an older one of the same name.
  request,  // A large permission request.
  counter,  // An event over the quota, which replaces the counter.
};

const char* sceneName(Scene scene) {
  switch (scene) {
    case Scene::event:
      return "event";
    case Scene::request:
      return "request";
    case Scene::counter:
      return "counter";
  }
  return "";
}

// Close to the input cap, so that writing and syncing take a while.
std::string largePayload(Scene scene) {
  std::string payload = R"({"tool_use_id":"big","pad":")";
  payload.append(1'000'000, scene == Scene::request ? 'r' : 'e');
  payload += "\"}";
  return payload;
}

const std::string kOldEvent = "older event, kept whole";

void prepare(Scene scene, const std::string& spool) {
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  if (scene == Scene::event) {
    writeFile(spool + "/evt-Stop-big.json", kOldEvent);
  }
  if (scene == Scene::counter) {
    fillDirectory(spool, "req-fill-", 1001);
    writeFile(spool + "/dropped", "41");
  }
}

Run runFor(Scene scene, const std::string& spool) {
  if (scene == Scene::request) {
    return {{"permission", "--wait", "0.05"}, largePayload(scene), {attentionFor(spool)}};
  }
  return {{"event", "Stop"}, largePayload(scene), {attentionFor(spool)}};
}

// Checks that every entry of the spool is what it was, the complete new file
// under its final name, or a temporary file. Returns whether the new file
// stands under its final name.
bool expectWholeOrUntouched(Scene scene, const std::string& spool,
                            const std::map<std::string, std::string>& before,
                            const std::string& trial) {
  static const std::regex temporary(R"(\.zel-hook-[0-9]+-[0-9a-f]{8}\.tmp)");
  static const std::regex envelope(R"(^\{"zel":1,"t":[0-9]+,"p":)");
  const std::string payload = largePayload(scene);
  bool published = false;
  for (const auto& [name, content] : snapshot(spool)) {
    if (std::regex_match(name, temporary)) {
      continue;
    }
    const auto old = before.find(name);
    const bool untouched = old != before.end() && old->second == content;
    bool whole = false;
    if (scene == Scene::event && name == "evt-Stop-big.json") {
      std::smatch head;
      whole = std::regex_search(content, head, envelope) &&
              content.size() == static_cast<size_t>(head.length(0)) + payload.size() + 1 &&
              content.compare(static_cast<size_t>(head.length(0)), payload.size(), payload) == 0 &&
              content.back() == '}';
    } else if (scene == Scene::request && name == "req-big.json") {
      whole = content == payload;
    } else if (scene == Scene::counter && name == "dropped") {
      whole = content == "42";
    }
    EXPECT_TRUE(untouched || whole) << trial << ": " << name << " holds " << content.substr(0, 60)
                                    << " (" << content.size() << " bytes)";
    published = published || whole;
  }
  for (const auto& [name, content] : before) {
    EXPECT_TRUE(readFile(spool + "/" + name)) << trial << ": " << name << " vanished";
  }
  return published;
}

// Each step between the temporary file's creation and its final name, as
// the family of the system call on whose entry the process is killed.
struct KillPoint {
  const char* call;
  std::set<Scene> scenes;
};

const KillPoint kKillPoints[] = {
    {"write", {Scene::event, Scene::request, Scene::counter}},
    {"fsync", {Scene::event, Scene::request, Scene::counter}},
    {"close", {Scene::event, Scene::request, Scene::counter}},
    {"rename", {Scene::event, Scene::counter}},
    {"link", {Scene::request}},
    {"unlink", {Scene::request}},  // The final name is linked; the temporary one remains.
};

// Returns whether the log shows a thread killed on entry to `call` on a
// temporary file: that thread's last logged call, left unfinished ("= ?"),
// right before its own kill notice. Other threads (qemu-user's own, when it
// runs the program) log lines of their own in between.
bool killedOnTemporaryFile(const std::vector<std::string>& log, const std::string& call) {
  static const std::regex unfinished(R"(\) += \?$)");
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("+++ killed by SIGKILL +++") == std::string::npos) {
      continue;
    }
    const int thread = loggedThread(log[i]);
    size_t last = i;
    while (last > 0 && loggedThread(log[last - 1]) != thread) {
      --last;
    }
    if (last == 0) {
      continue;
    }
    const std::string& line = log[last - 1];
    if (loggedCall(line) == call && line.find(names::temporaryPrefix) != std::string::npos &&
        std::regex_search(line, unfinished)) {
      return true;
    }
  }
  return false;
}

TEST(Crash, KilledAtEveryStepOfAPublication) {
  const std::optional<std::string> strace = usableStrace();
  if (!strace) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  constexpr int kTrials = 3;
  // A sanitizer runtime's start-up makes a varying number of calls of its
  // own (it reads the process's memory map a varying number of times), so a call's
  // place found by one run can miss the temporary file in the next; such a
  // run is still checked, then tried again.
  constexpr int kAttempts = 5;
  int killed = 0;
  int retried = 0;
  for (const Scene scene : {Scene::event, Scene::request, Scene::counter}) {
    for (const KillPoint& point : kKillPoints) {
      if (point.scenes.count(scene) == 0) {
        continue;
      }
      for (int trial = 0; trial < kTrials; ++trial) {
        const std::string label = std::string(sceneName(scene)) + " killed at " + point.call +
                                  " #" + std::to_string(trial);
        bool landed = false;
        std::vector<std::string> lastLog;
        for (int attempt = 0; attempt < kAttempts && !landed; ++attempt) {
          Scratch scratch;
          const std::string spool = scratch.at("attention.hooks");
          prepare(scene, spool);
          const std::map<std::string, std::string> before = snapshot(spool);
          // The program's calls of this kind come after the start-up's, so
          // the call on the temporary file is picked by its place among the
          // logged ones.
          const Traced probe = runTraced(*strace, runFor(scene, spool), {});
          const std::optional<CallSite> site =
              findCall(probe.log, point.call, {std::string(names::temporaryPrefix)});
          ASSERT_TRUE(site) << label;
          Scratch freshScratch;
          const std::string fresh = freshScratch.at("attention.hooks");
          prepare(scene, fresh);
          const Traced traced = runTraced(*strace, runFor(scene, fresh),
                                          {"-e", "inject=" + site->name + ":signal=KILL:when=" +
                                                     std::to_string(site->ordinal)});
          EXPECT_EQ(traced.outcome.error, "") << label;
          EXPECT_TRUE(traced.outcome.exitStatus == 0 || traced.outcome.signal == SIGKILL) << label;
          expectWholeOrUntouched(scene, fresh, before, label);
          landed =
              traced.outcome.signal == SIGKILL && killedOnTemporaryFile(traced.log, site->name);
          retried += landed ? 0 : 1;
          lastLog = traced.log;
        }
        std::string tail;
        for (size_t i = lastLog.size() > 4 ? lastLog.size() - 4 : 0; i < lastLog.size(); ++i) {
          tail += "\n  " + lastLog[i];
        }
        EXPECT_TRUE(landed) << label
                            << ": never killed on the temporary file's call; last log:" << tail;
        killed += landed ? 1 : 0;
      }
    }
  }
  RecordProperty("killed", killed);
  std::printf("crash trials killed at a chosen step: %d (runs tried again: %d)\n", killed, retried);
}

// Kills the plain program (no tracer) after a random delay that spans its
// whole run, many times.
TEST(Crash, KilledAtRandomMoments) {
  constexpr int kTrialsPerScene = 100;
  std::mt19937 random(20261212);
  int killed = 0;
  int published = 0;
  for (const Scene scene : {Scene::event, Scene::request, Scene::counter}) {
    // How long a whole run takes here, so the kills land all along it.
    Scratch timing;
    const std::string timed = timing.at("attention.hooks");
    prepare(scene, timed);
    const auto start = std::chrono::steady_clock::now();
    const Outcome clean = runHook(runFor(scene, timed));
    const auto span = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(clean.exitStatus, 0);
    const auto spanNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();

    // One spool for all trials of the scene, laid out afresh before each.
    Scratch scratch;
    const std::string spool = scratch.at("attention.hooks");
    prepare(scene, spool);
    for (int trial = 0; trial < kTrialsPerScene; ++trial) {
      const std::string label =
          std::string(sceneName(scene)) + " killed at random, trial " + std::to_string(trial);
      for (const std::string& name : temporaryNames(spool)) {
        ASSERT_EQ(unlink((spool + "/" + name).c_str()), 0);
      }
      unlink((spool + "/req-big.json").c_str());
      if (scene == Scene::event) {
        writeFile(spool + "/evt-Stop-big.json", kOldEvent);
      }
      if (scene == Scene::counter) {
        writeFile(spool + "/dropped", "41");
      }
      const std::map<std::string, std::string> before = snapshot(spool);
      Scratch files;
      zel::testing::Run run = runFor(scene, spool);
      run.timeoutSeconds = 30;
      // A sanitizer build's leak check, killed halfway, reports its own
      // failure; leaks are checked by the runs that end normally.
      run.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
      const Started started = startHook(run, files.path());
      ASSERT_GE(started.pid, 0);
      const long delay = std::uniform_int_distribution<long>(0, spanNanoseconds)(random);
      const timespec pause{delay / 1'000'000'000, delay % 1'000'000'000};
      nanosleep(&pause, nullptr);
      kill(started.pid, SIGKILL);
      const Outcome outcome = finishHook(started);
      EXPECT_EQ(outcome.error, "") << label;
      EXPECT_TRUE(outcome.exitStatus == 0 || outcome.signal == SIGKILL) << label;
      killed += outcome.signal == SIGKILL ? 1 : 0;
      published += expectWholeOrUntouched(scene, spool, before, label) ? 1 : 0;
    }
  }
  std::printf("random kills: %d trials, %d killed before exit, %d left the new file\n",
              3 * kTrialsPerScene, killed, published);
}

}  // namespace
}  // namespace zel::testing::crash
