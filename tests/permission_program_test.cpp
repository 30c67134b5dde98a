// The permission verb, run as the host runs it, against a small companion
// that answers requests the way the desktop application does.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "hook/spool/names.h"
#include "tests/support/holder.h"
#include "tests/support/places.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

std::string samplePayload(const char* name) {
  return readFile(payloadsDirectory() + "/" + name).value_or("");
}

// Places `response` as res-ID.json in one step (a temporary name, then a
// rename) once req-ID.json has appeared, as the companion does. Gives up
// after ten seconds.
class Companion {
 public:
  Companion(const std::string& spool, const std::string& id, const std::string& response)
      : thread_([=, this] {
          const std::string request = spool + "/" + names::requestFile(id);
          for (int i = 0; i < 1000 && !stop_; ++i) {
            struct stat status {};
            if (lstat(request.c_str(), &status) == 0) {
              seen_ = readFile(request);
              const std::string temporary = spool + "/companion.partial";
              writeFile(temporary, response);
              EXPECT_EQ(rename(temporary.c_str(), (spool + "/" + names::responseFile(id)).c_str()),
                        0);
              return;
            }
            const timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
          }
        }) {}
  ~Companion() { finish(); }
  // The request file's content as the companion read it.
  std::optional<std::string> seen() {
    finish();
    return seen_;
  }

 private:
  void finish() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  std::atomic<bool> stop_{false};
  std::optional<std::string> seen_;
  std::thread thread_;
};

class PermissionProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(spool.c_str(), 0700), 0); }
  void TearDown() override { EXPECT_EQ(temporaryNames(spool), std::vector<std::string>{}); }

  Outcome permission(std::vector<std::string> arguments, std::string input) {
    arguments.insert(arguments.begin(), "permission");
    Outcome outcome = runHook({arguments, std::move(input), {attentionFor(spool)}});
    expectQuiet(outcome);
    return outcome;
  }

  Scratch scratch;
  std::string spool = scratch.at("attention.hooks");
};

TEST_F(PermissionProgram, RoundTripWithTheCompanion) {
  const std::string payload = samplePayload("permission-bash.json");
  const std::string response = std::string("{\"decision\":\"allow\"}\0\xFF no newline", 33);
  Companion companion(spool, "toolu_01Bash7f", response);
  const Outcome outcome = permission({"--wait", "20"}, payload);
  EXPECT_EQ(outcome.output, response);
  EXPECT_EQ(companion.seen(), payload);
  EXPECT_EQ(readFile(spool + "/req-toolu_01Bash7f.json"), payload);  // never removed
  struct stat status {};
  ASSERT_EQ(stat((spool + "/req-toolu_01Bash7f.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(PermissionProgram, RequestIdsFromSamplePayloads) {
  const struct {
    const char* payload;
    const char* id;
  } cases[] = {
      {"permission-edit-tricky.json", "toolu_01EditReal"},
      {"permission-mcp-nested.json", "nested_id_1"},
  };
  for (const auto& c : cases) {
    // A response already waiting is relayed at the first attempt.
    writeFile(spool + "/" + names::responseFile(c.id), c.id);
    const Outcome outcome = permission({"--wait", "20"}, samplePayload(c.payload));
    EXPECT_EQ(outcome.output, c.id);
    EXPECT_EQ(readFile(spool + "/" + names::requestFile(c.id)), samplePayload(c.payload));
  }
}

TEST_F(PermissionProgram, CollisionWaitsForTheExtendedId) {
  const std::string payload = samplePayload("permission-bash.json");
  writeFile(spool + "/req-toolu_01Bash7f.json", "older request");
  writeFile(spool + "/res-toolu_01Bash7f.json", "answer to the older request");
  Companion companion(spool, "toolu_01Bash7f-2", "answer for -2");
  const Outcome outcome = permission({"--wait", "20"}, payload);
  EXPECT_EQ(outcome.output, "answer for -2");
  EXPECT_EQ(readFile(spool + "/req-toolu_01Bash7f.json"), "older request");
  EXPECT_EQ(readFile(spool + "/req-toolu_01Bash7f-2.json"), payload);
}

TEST_F(PermissionProgram, BothNamesTakenGivesNothing) {
  writeFile(spool + "/req-x.json", "one");
  writeFile(spool + "/req-x-2.json", "two");
  writeFile(spool + "/res-x.json", "must not be relayed");
  const Outcome outcome = permission({"--wait", "20"}, R"({"tool_use_id":"x"})");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(readFile(spool + "/req-x.json"), "one");
  EXPECT_EQ(readFile(spool + "/req-x-2.json"), "two");
}

TEST_F(PermissionProgram, PassThroughBecomesAnEvent) {
  const struct {
    const char* payload;
    const char* file;
  } cases[] = {
      {"permission-ask-user.json", "evt-PreToolUse-toolu_01AskQ.json"},
      {"permission-accept-edits.json", "evt-PreToolUse-toolu_01WriteN.json"},
  };
  for (const auto& c : cases) {
    // The wait option is not even read on this path.
    const Outcome outcome = permission({"--wait", "bogus"}, samplePayload(c.payload));
    EXPECT_EQ(outcome.output, "");
    const std::optional<std::string> content = readFile(spool + "/" + c.file);
    ASSERT_TRUE(content) << c.file;
    EXPECT_TRUE(content->ends_with(R"(,"p":)" + samplePayload(c.payload) + "}"));
  }
  EXPECT_EQ(listNames(spool).size(), 2u);  // no request files
}

TEST_F(PermissionProgram, TimeoutLeavesTheRequest) {
  const Outcome outcome = permission({"--wait", "0.2"}, R"({"tool_use_id":"slow"})");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(listNames(spool), std::vector<std::string>{"req-slow.json"});
}

TEST_F(PermissionProgram, ResponsesThatAreNeverRelayed) {
  ASSERT_EQ(symlink("target", (spool + "/res-link.json").c_str()), 0);
  writeFile(spool + "/target", "followed");
  ASSERT_EQ(mkfifo((spool + "/res-fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((spool + "/res-dir.json").c_str(), 0700), 0);
  writeFile(spool + "/res-huge.json", std::string(1048577, 'h'));
  for (const char* id : {"link", "fifo", "dir", "huge"}) {
    const Outcome outcome =
        permission({"--wait", "0.2"}, std::string(R"({"tool_use_id":")") + id + "\"}");
    EXPECT_EQ(outcome.output, "") << id;
  }
  EXPECT_EQ(readFile(spool + "/target"), "followed");
}

TEST_F(PermissionProgram, LargestResponseAndEmptyResponse) {
  std::string largest(1048576, 'r');
  largest.back() = '\n';
  writeFile(spool + "/res-max.json", largest);
  EXPECT_EQ(permission({"--wait", "20"}, R"({"tool_use_id":"max"})").output, largest);

  // An empty response is an answer: the wait ends at once, long before 20 s.
  writeFile(spool + "/res-empty.json", "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(permission({"--wait", "20"}, R"({"tool_use_id":"empty"})").output, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(PermissionProgram, InputThatPublishesNothing) {
  std::string oversized(1048577, ' ');
  oversized.replace(0, 19, R"({"tool_use_id":"o"})");
  for (const std::string& input : {std::string(), oversized}) {
    EXPECT_EQ(permission({"--wait", "0.1"}, input).output, "");
  }
  EXPECT_EQ(listNames(spool), std::vector<std::string>{});
}

TEST_F(PermissionProgram, RandomIdWithoutToolUseId) {
  permission({"--wait", "0.05"}, R"({"tool_name":"Bash"})");
  const std::vector<std::string> names = listNames(spool);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("req-[0-9a-f]{16}\\.json"))) << names[0];
}

TEST_F(PermissionProgram, QuotaDropsTheRequest) {
  fillDirectory(spool, "evt-", 1000);
  permission({"--wait", "0.05"}, R"({"tool_use_id":"first"})");
  EXPECT_TRUE(readFile(spool + "/req-first.json"));
  permission({"--wait", "0.05"}, R"({"tool_use_id":"second"})");
  EXPECT_FALSE(readFile(spool + "/req-second.json"));
  EXPECT_EQ(readFile(spool + "/dropped"), "1");
}

// A companion declares its presence by holding a lock on "alive" in the
// spool. With the file there and nobody holding it, a request is neither
// published nor counted and the hook returns at once; an event is published
// as ever. A file the hook does not believe is the same as none.
TEST_F(PermissionProgram, NobodyHoldsThePresenceFile) {
  writeFile(spool + "/alive", "");
  ASSERT_EQ(chmod((spool + "/alive").c_str(), 0600), 0);
  writeFile(spool + "/res-waiting.json", "an answer that must not be relayed");
  fillDirectory(spool, "evt-fill-", 1001);  // over the quota: a request would be counted
  const std::map<std::string, std::string> before = snapshot(spool);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = permission({"--wait", "60"}, R"({"tool_use_id":"waiting"})");
  EXPECT_EQ(outcome.output, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(snapshot(spool), before);  // nothing published, no drop counted

  // Events pay no heed to it.
  for (int i = 0; i < 1001; ++i) {
    ASSERT_EQ(unlink((spool + "/evt-fill-" + std::to_string(i)).c_str()), 0);
  }
  const Outcome event =
      runHook({{"event", "Stop"}, R"({"tool_use_id":"e1"})", {attentionFor(spool)}});
  expectQuiet(event);
  EXPECT_TRUE(readFile(spool + "/evt-Stop-e1.json"));
}

// What the hook does not believe declares nothing: today's behaviour, the
// request published and its wait run to the deadline.
TEST_F(PermissionProgram, PresenceFilesThatDeclareNothing) {
  const struct {
    const char* what;
    std::function<bool(const std::string& alive)> make;
  } cases[] = {
      {"no file", [](const std::string&) { return true; }},
      {"a directory", [](const std::string& alive) { return mkdir(alive.c_str(), 0700) == 0; }},
      {"a FIFO", [](const std::string& alive) { return mkfifo(alive.c_str(), 0600) == 0; }},
      {"a link to a file nobody holds",
       [](const std::string& alive) {
         writeFile(alive + ".target", "");
         return symlink((alive + ".target").c_str(), alive.c_str()) == 0;
       }},
      {"a file its group may write",
       [](const std::string& alive) {
         writeFile(alive, "");
         return chmod(alive.c_str(), 0620) == 0;
       }},
      {"another user's file",
       [](const std::string& alive) {
         writeFile(alive, "");
         return chmod(alive.c_str(), 0600) == 0 &&
                chown(alive.c_str(), otherUser(), otherUser()) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch place;
    const std::string own = place.at("attention.hooks");
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    if (!c.make(own + "/alive")) {
      EXPECT_NE(geteuid(), 0u) << "only giving a file away may fail, and only without root";
      continue;
    }
    Outcome outcome = runHook(
        {{"permission", "--wait", "0.3"}, R"({"tool_use_id":"today"})", {attentionFor(own)}});
    expectQuiet(outcome);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(readFile(own + "/req-today.json"), R"({"tool_use_id":"today"})");
    // And a response is relayed as ever.
    writeFile(own + "/res-answered.json", "allow");
    outcome = runHook(
        {{"permission", "--wait", "20"}, R"({"tool_use_id":"answered"})", {attentionFor(own)}});
    expectQuiet(outcome);
    EXPECT_EQ(outcome.output, "allow");
  }
}

// While the companion holds the file the request is published and relayed
// as ever.
TEST_F(PermissionProgram, AHeldPresenceFileWaitsAndRelays) {
  LockHolder holder(spool + "/alive");
  ASSERT_TRUE(holder.holds());
  const std::string payload = samplePayload("permission-bash.json");
  Companion companion(spool, "toolu_01Bash7f", "allow");
  const Outcome outcome = permission({"--wait", "20"}, payload);
  EXPECT_EQ(outcome.output, "allow");
  EXPECT_EQ(companion.seen(), payload);
}

// Starts a permission hook that waits up to 60 s for the response to
// `id`, with its input and output in `files` (made when missing), and
// returns once its request is published.
Started startWaiting(const std::string& spool, const std::string& files, const std::string& id) {
  EXPECT_TRUE(mkdir(files.c_str(), 0700) == 0 || errno == EEXIST) << files;
  Run run{
      {"permission", "--wait", "60"}, R"({"tool_use_id":")" + id + "\"}", {attentionFor(spool)}};
  run.timeoutSeconds = 90;
  const Started started = startHook(run, files);
  for (int i = 0; i < 2000 && !readFile(spool + "/req-" + id + ".json"); ++i) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_TRUE(readFile(spool + "/req-" + id + ".json")) << "the request never appeared";
  return started;
}

// A companion killed with SIGKILL while a hook waits: the hook goes on
// waiting for the grace (a restarting companion may take the file again),
// then ends with no output long before its deadline; the request stays.
TEST_F(PermissionProgram, AWaitEndsAfterTheGraceOnceTheCompanionIsKilled) {
  LockHolder holder(spool + "/alive");
  ASSERT_TRUE(holder.holds());
  const Started started = startWaiting(spool, scratch.path(), "orphaned");
  holder.kill();
  const auto killed = std::chrono::steady_clock::now();
  const Outcome outcome = finishHook(started);
  const auto waited = std::chrono::steady_clock::now() - killed;
  expectQuiet(outcome);
  EXPECT_EQ(outcome.output, "");
  EXPECT_GE(waited, std::chrono::seconds(3)) << "ended within the grace";
  EXPECT_LT(waited, std::chrono::seconds(45)) << "waited to its deadline";
  EXPECT_EQ(readFile(spool + "/req-orphaned.json"), R"({"tool_use_id":"orphaned"})");
}

// A companion restarted within the grace takes the file again, and the
// waiting hooks relay its answers, given after the grace would have ended a
// wait that ignored the new holder. When the new companion is killed in its
// turn, a hook still waiting has the whole grace again.
TEST_F(PermissionProgram, ACompanionRestartedWithinTheGraceIsWaitedFor) {
  std::optional<LockHolder> holder(std::in_place, spool + "/alive");
  ASSERT_TRUE(holder->holds());
  const Started answered = startWaiting(spool, scratch.at("answered"), "restart");
  const Started second = startWaiting(spool, scratch.at("second"), "second");
  holder->kill();
  // The hooks look about once a second: they see nobody for a while.
  const timespec gap{1, 500'000'000};
  nanosleep(&gap, nullptr);
  holder.emplace(spool + "/alive");
  ASSERT_TRUE(holder->holds());
  const timespec past{3, 0};
  nanosleep(&past, nullptr);
  writeFile(spool + "/answer.partial", "allow after restart");
  ASSERT_EQ(rename((spool + "/answer.partial").c_str(), (spool + "/res-restart.json").c_str()), 0);
  const Outcome outcome = finishHook(answered);
  expectQuiet(outcome);
  EXPECT_EQ(outcome.output, "allow after restart");

  holder->kill();
  const auto killed = std::chrono::steady_clock::now();
  const Outcome last = finishHook(second);
  expectQuiet(last);
  EXPECT_EQ(last.output, "");
  EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3))
      << "the grace was counted from the first companion's end";
}

TEST_F(PermissionProgram, ClosedStandardOutputStillExitsZero) {
  writeFile(spool + "/res-closed.json", std::string(200000, 'c'));
  const Outcome outcome = runHook(
      {{"permission", "--wait", "5"}, R"({"tool_use_id":"closed"})", {attentionFor(spool)}, true});
  expectQuiet(outcome);
}

}  // namespace
}  // namespace zel::testing
