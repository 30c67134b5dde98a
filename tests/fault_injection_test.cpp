// Every failure path of the whole program, taken on purpose: strace fails one
// chosen system call (or interrupts it, or sends a signal that asks the
// program to end right after it) and the program must still exit 0 quietly,
// leave no temporary file and leave every final name either as it was or
// complete.
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "hook/spool/names.h"
#include "tests/support/places.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"

namespace zel::testing {
namespace {

// What stands in the spool before the run, and how the program is run.
enum class Scene {
  event,    // An event whose file name is already taken by an older event.
  request,  // A permission request whose response is already waiting.
  counter,  // An event over the quota, which bumps a counter holding 41.
};

const std::string kEventPayload = R"({"tool_use_id":"f","hook_event_name":"Stop"})";
const std::string kRequestPayload = R"({"tool_use_id":"p","tool_name":"Bash"})";
const std::string kCounterPayload = R"({"tool_use_id":"c"})";
const std::string kResponse = R"({"decision":"allow"})";

void prepare(Scene scene, const std::string& spool) {
  switch (scene) {
    case Scene::event:
      writeFile(spool + "/evt-Stop-f.json", "older event, kept whole");
      writeFile(spool + "/dropped", "41");
      break;
    case Scene::request:
      writeFile(spool + "/res-p.json", kResponse);
      writeFile(spool + "/dropped", "41");
      break;
    case Scene::counter:
      fillDirectory(spool, "req-fill-", 1001);
      writeFile(spool + "/dropped", "41");
      break;
  }
}

Run runFor(Scene scene, const std::string& spool) {
  switch (scene) {
    case Scene::event:
      return {{"event", "Stop"}, kEventPayload, {attentionFor(spool)}};
    case Scene::request:
      return {{"permission", "--wait", "0.4"}, kRequestPayload, {attentionFor(spool)}};
    case Scene::counter:
      return {{"event", "Stop"}, kCounterPayload, {attentionFor(spool)}};
  }
  return {};
}

// The spool's entries with the time in every event envelope blanked out, so
// that two runs can be compared.
std::map<std::string, std::string> comparable(const std::string& spool) {
  std::map<std::string, std::string> entries = snapshot(spool);
  static const std::regex time(R"(^\{"zel":1,"t":-?[0-9]+,)");
  for (auto& [name, content] : entries) {
    if (name.starts_with(names::eventPrefix)) {
      content = std::regex_replace(content, time, R"({"zel":1,"t":T,)");
    }
  }
  return entries;
}

// What the spool holds afterwards.
enum class After {
  untouched,       // Exactly what it held before.
  asWithout,       // What a run without the fault leaves.
  secondRequest,   // The request under its "-2" name, nothing else new.
  eventPublished,  // The event file published despite the quota; counter kept.
  counterRestart,  // The counter, unreadable, started again: it holds 1.
};

struct Fault {
  const char* what;
  Scene scene;
  const char* call;             // The system call's family, as callFamily names it.
  std::vector<std::string> at;  // Text on the call's log line that picks it.
  const char* inject;           // strace's tampering: "error=...", "retval=..." or "signal=...".
  After after;
  bool relayed;        // The response reaches standard output.
  bool every = false;  // The fault hits this call and every later one of its kind.
};

// Names a case in test output.
void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.what;
}

const std::string kTemporary(names::temporaryPrefix);

const Fault kFaults[] = {
    // Event file, replacing an older one.
    {"event: temporary open",
     Scene::event,
     "open",
     {kTemporary},
     "error=EACCES",
     After::untouched,
     false},
    {"event: write ENOSPC",
     Scene::event,
     "write",
     {kTemporary},
     "error=ENOSPC",
     After::untouched,
     false},
    {"event: write EIO", Scene::event, "write", {kTemporary}, "error=EIO", After::untouched, false},
    {"event: write returns 0",
     Scene::event,
     "write",
     {kTemporary},
     "retval=0",
     After::untouched,
     false},
    {"event: fsync", Scene::event, "fsync", {kTemporary}, "error=EIO", After::untouched, false},
    {"event: rename", Scene::event, "rename", {kTemporary}, "error=EIO", After::untouched, false},
    {"event: rename across devices",
     Scene::event,
     "rename",
     {kTemporary},
     "error=EXDEV",
     After::untouched,
     false},
    {"event: standard input", Scene::event, "read", {"(0<"}, "error=EIO", After::untouched, false},
    // An event whose time cannot be read is published all the same, stamped 0.
    {"event: wall clock",
     Scene::event,
     "clock_gettime",
     {"CLOCK_REALTIME"},
     "error=EINVAL",
     After::asWithout,
     false},
    // The walk's open of the spool's last entry, by descriptor.
    {"event: spool lookup",
     Scene::event,
     "open",
     {".hooks\"", "O_PATH"},
     "error=EACCES",
     After::untouched,
     false},
    {"event: status on the way",
     Scene::event,
     "stat",
     {"AT_STATX_DONT_SYNC"},
     "error=EIO",
     After::untouched,
     false},
    {"event: standard input interrupted",
     Scene::event,
     "read",
     {"(0<"},
     "error=EINTR",
     After::asWithout,
     false},
    {"event: write interrupted",
     Scene::event,
     "write",
     {kTemporary},
     "error=EINTR",
     After::asWithout,
     false},

    // Request file, then the response.
    {"request: temporary open",
     Scene::request,
     "open",
     {kTemporary},
     "error=EACCES",
     After::untouched,
     false},
    {"request: write ENOSPC",
     Scene::request,
     "write",
     {kTemporary},
     "error=ENOSPC",
     After::untouched,
     false},
    {"request: write returns 0",
     Scene::request,
     "write",
     {kTemporary},
     "retval=0",
     After::untouched,
     false},
    {"request: fsync", Scene::request, "fsync", {kTemporary}, "error=EIO", After::untouched, false},
    {"request: link finds the name taken",
     Scene::request,
     "link",
     {kTemporary},
     "error=EEXIST",
     After::secondRequest,
     false},
    {"request: link fails otherwise",
     Scene::request,
     "link",
     {kTemporary},
     "error=EIO",
     After::untouched,
     false},
    {"request: link fails with EACCES",
     Scene::request,
     "link",
     {kTemporary},
     "error=EACCES",
     After::untouched,
     false},
    {"request: standard input",
     Scene::request,
     "read",
     {"(0<"},
     "error=EIO",
     After::untouched,
     false},
    {"request: response read once",
     Scene::request,
     "read",
     {"res-p.json"},
     "error=EIO",
     After::asWithout,
     true},
    {"request: response read always",
     Scene::request,
     "read",
     {"res-p.json"},
     "error=EIO",
     After::asWithout,
     false,
     true},
    {"request: response open always",
     Scene::request,
     "open",
     {"res-p.json"},
     "error=EMFILE",
     After::asWithout,
     false,
     true},
    // Without a clock the deadline could never be reached: the wait ends
    // before the response is looked for.
    {"request: wait clock",
     Scene::request,
     "clock_gettime",
     {"CLOCK_MONOTONIC"},
     "error=EINVAL",
     After::asWithout,
     false,
     true},
    {"request: standard output",
     Scene::request,
     "write",
     {"(1<"},
     "error=EIO",
     After::asWithout,
     false},
    {"request: standard input interrupted",
     Scene::request,
     "read",
     {"(0<"},
     "error=EINTR",
     After::asWithout,
     true},
    {"request: write interrupted",
     Scene::request,
     "write",
     {kTemporary},
     "error=EINTR",
     After::asWithout,
     true},
    {"request: response read interrupted",
     Scene::request,
     "read",
     {"res-p.json"},
     "error=EINTR",
     After::asWithout,
     true},
    {"request: standard output interrupted",
     Scene::request,
     "write",
     {"(1<"},
     "error=EINTR",
     After::asWithout,
     true},

    // Dropped counter, bumped over the quota.
    {"counter: temporary open",
     Scene::counter,
     "open",
     {kTemporary},
     "error=EACCES",
     After::untouched,
     false},
    {"counter: write ENOSPC",
     Scene::counter,
     "write",
     {kTemporary},
     "error=ENOSPC",
     After::untouched,
     false},
    {"counter: fsync", Scene::counter, "fsync", {kTemporary}, "error=EIO", After::untouched, false},
    {"counter: rename",
     Scene::counter,
     "rename",
     {kTemporary},
     "error=EIO",
     After::untouched,
     false},
    {"counter: counter read",
     Scene::counter,
     "read",
     {"/dropped>"},
     "error=EIO",
     After::counterRestart,
     false},
    {"counter: counter read interrupted",
     Scene::counter,
     "read",
     {"/dropped>"},
     "error=EINTR",
     After::asWithout,
     false},
    {"counter: directory listing",
     Scene::counter,
     "getdents",
     {".hooks>"},
     "error=EIO",
     After::eventPublished,
     false},
    {"counter: directory open",
     Scene::counter,
     "open",
     {"O_NOFOLLOW", "O_DIRECTORY"},
     "error=EMFILE",
     After::eventPublished,
     false},
};

// A signal that asks the program to end, delivered right after each step of
// a publication (and of the relay of a response to a file, which is standard
// output here): the publication completes first, so the spool ends as a run
// without the signal leaves it, and the program then ends quietly without
// relaying. While the program works without waiting (here standard input is
// a file, never waited on) the signal is held, so an event is published all
// the same; once it waits for the response, the signal ends it there.
const Fault kSignals[] = {
    {"event: TERM while reading standard input",
     Scene::event,
     "read",
     {"(0<"},
     "signal=TERM",
     After::asWithout,
     false},
    {"event: TERM at temporary open",
     Scene::event,
     "open",
     {kTemporary},
     "signal=TERM",
     After::asWithout,
     false},
    // The envelope's head, payload and closing brace go out in one call.
    {"event: INT at the envelope's write",
     Scene::event,
     "write",
     {kTemporary, R"("{\"zel\":1)"},
     "signal=INT",
     After::asWithout,
     false},
    {"event: HUP at the envelope's write",
     Scene::event,
     "write",
     {kTemporary, R"("{\"tool_use_id\")"},
     "signal=HUP",
     After::asWithout,
     false},
    {"event: QUIT at the envelope's write",
     Scene::event,
     "write",
     {kTemporary, R"("}")"},
     "signal=QUIT",
     After::asWithout,
     false},
    {"event: ALRM at fsync",
     Scene::event,
     "fsync",
     {kTemporary},
     "signal=ALRM",
     After::asWithout,
     false},
    {"event: USR1 at close",
     Scene::event,
     "close",
     {kTemporary},
     "signal=USR1",
     After::asWithout,
     false},
    {"event: USR2 at rename",
     Scene::event,
     "rename",
     {kTemporary},
     "signal=USR2",
     After::asWithout,
     false},

    {"request: TERM at temporary open",
     Scene::request,
     "open",
     {kTemporary},
     "signal=TERM",
     After::asWithout,
     false},
    {"request: VTALRM at write",
     Scene::request,
     "write",
     {kTemporary},
     "signal=VTALRM",
     After::asWithout,
     false},
    {"request: PROF at fsync",
     Scene::request,
     "fsync",
     {kTemporary},
     "signal=PROF",
     After::asWithout,
     false},
    {"request: XCPU at close",
     Scene::request,
     "close",
     {kTemporary},
     "signal=XCPU",
     After::asWithout,
     false},
    {"request: IO at link",
     Scene::request,
     "link",
     {kTemporary},
     "signal=IO",
     After::asWithout,
     false},
    {"request: PWR at unlink",
     Scene::request,
     "unlink",
     {kTemporary},
     "signal=PWR",
     After::asWithout,
     false},
    {"request: TERM at the response's open",
     Scene::request,
     "open",
     {"res-p.json"},
     "signal=TERM",
     After::asWithout,
     false},
    {"request: TERM at the relay to a file",
     Scene::request,
     "write",
     {"(1<"},
     "signal=TERM",
     After::asWithout,
     true},

    {"counter: STKFLT at temporary open",
     Scene::counter,
     "open",
     {kTemporary},
     "signal=STKFLT",
     After::asWithout,
     false},
    {"counter: TERM at write",
     Scene::counter,
     "write",
     {kTemporary},
     "signal=TERM",
     After::asWithout,
     false},
    {"counter: HUP at fsync",
     Scene::counter,
     "fsync",
     {kTemporary},
     "signal=HUP",
     After::asWithout,
     false},
    {"counter: INT at rename",
     Scene::counter,
     "rename",
     {kTemporary},
     "signal=INT",
     After::asWithout,
     false},
};

class FaultInjection : public ::testing::TestWithParam<Fault> {
 protected:
  static void SetUpTestSuite() { strace_ = new std::optional<std::string>(usableStrace()); }
  static void TearDownTestSuite() {
    delete strace_;
    strace_ = nullptr;
  }

  static std::optional<std::string>* strace_;
};

std::optional<std::string>* FaultInjection::strace_ = nullptr;

TEST_P(FaultInjection, ExitsQuietlyAndLeavesEveryFinalNameWholeOrUntouched) {
  if (!*strace_) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const Fault& fault = GetParam();
  // Under qemu-user the emulator answers the program's clock_gettime with
  // the host's own clock, read through the host's vDSO: no system call of
  // the host's carries it, so strace can neither see nor fail it.
  if (std::string_view(fault.call) == "clock_gettime" && !programLauncher().empty()) {
    GTEST_SKIP() << "under an emulator the program's clock calls are no system calls of the host";
  }

  // The same scene without a fault: what a good run leaves and prints.
  Scratch cleanScratch;
  const std::string cleanSpool = cleanScratch.at("attention.hooks");
  ASSERT_EQ(mkdir(cleanSpool.c_str(), 0700), 0);
  prepare(fault.scene, cleanSpool);
  const Outcome clean = runHook(runFor(fault.scene, cleanSpool));
  ASSERT_EQ(clean.exitStatus, 0);
  const std::map<std::string, std::string> cleanAfter = comparable(cleanSpool);

  // A sanitizer runtime's start-up makes a varying number of calls of its
  // own (it reads the process's memory map a varying number of times), so the place
  // of the call, found by a probe run, can name another call in the next
  // run. Each try probes afresh; a try whose fault hit another call is
  // made again.
  constexpr int kAttempts = 5;
  std::optional<Scratch> freshScratch;
  std::string fresh;
  std::map<std::string, std::string> before;
  Traced traced;
  std::string hit = "(none)";
  bool landed = false;
  for (int attempt = 0; attempt < kAttempts && !landed; ++attempt) {
    // A first traced run finds which call of its kind the fault must hit.
    Scratch probeScratch;
    const std::string spool = probeScratch.at("attention.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    prepare(fault.scene, spool);
    const Traced probe = runTraced(**strace_, runFor(fault.scene, spool), {});
    const std::optional<CallSite> site = findCall(probe.log, fault.call, fault.at);
    ASSERT_TRUE(site) << "no call of the " << fault.call << " family holding " << fault.at.front();

    // That run changed its spool; the faulty run gets one laid out afresh.
    freshScratch.emplace();
    fresh = freshScratch->at("attention.hooks");
    ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
    prepare(fault.scene, fresh);
    before = comparable(fresh);
    const std::string when = std::to_string(site->ordinal) + (fault.every ? "+" : "");
    traced = runTraced(**strace_, runFor(fault.scene, fresh),
                       {"-e", "inject=" + site->name + ":" + fault.inject + ":when=" + when});
    const std::string_view inject = fault.inject;
    if (inject.starts_with("signal=")) {
      // A signal leaves the call as it is; it shows on a line of its own once
      // delivered. The program holds it while it works without waiting: a
      // request's hook takes it when its wait begins, an event's never does
      // and exits with it pending.
      const std::optional<std::string> line = callAt(traced.log, *site);
      hit = line.value_or("(none)");
      const std::string shown = "--- SIG" + std::string(inject.substr(7)) + " ";
      landed =
          line && std::all_of(fault.at.begin(), fault.at.end(), [&](const std::string& needle) {
            return line->find(needle) != std::string::npos;
          });
      // A try whose signal hit another call (one the sanitizer runtime made
      // before the program's own code ran, say) says nothing of this.
      if (landed) {
        EXPECT_EQ(linesWith(traced.log, shown).empty(), fault.scene != Scene::request)
            << "a signal is taken only once the program waits";
      }
    } else {
      const std::vector<std::string> injected = linesWith(traced.log, "(INJECTED)");
      hit = injected.empty() ? "(none)" : injected.front();
      landed = !injected.empty() && injected.front().find(fault.at.front()) != std::string::npos;
    }
  }
  // The fault did hit the chosen call.
  ASSERT_TRUE(landed) << "the fault never hit the chosen call; last hit: " << hit;

  const Outcome& outcome = traced.outcome;
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(temporaryNames(fresh), std::vector<std::string>{});
  EXPECT_EQ(outcome.output, fault.relayed ? clean.output : "");
  if (fault.relayed) {
    EXPECT_EQ(outcome.output, kResponse);
  }

  std::map<std::string, std::string> expected = before;
  switch (fault.after) {
    case After::untouched:
      break;
    case After::asWithout:
      expected = cleanAfter;
      break;
    case After::secondRequest:
      expected["req-p-2.json"] = kRequestPayload;
      break;
    case After::eventPublished:
      expected["evt-Stop-c.json"] = R"({"zel":1,"t":T,"p":)" + kCounterPayload + "}";
      break;
    case After::counterRestart:
      expected["dropped"] = "1";
      break;
  }
  EXPECT_EQ(comparable(fresh), expected);
}

// Names a case for GoogleTest: its description with every character that is
// not a letter or digit made an underscore.
std::string caseName(const ::testing::TestParamInfo<Fault>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFailurePath, FaultInjection, ::testing::ValuesIn(kFaults), caseName);
INSTANTIATE_TEST_SUITE_P(SignalAtEveryStep, FaultInjection, ::testing::ValuesIn(kSignals),
                         caseName);

// The run without a fault publishes what the table expects of it, so that
// "asWithout" compares against a good result and not against a broken one.
TEST(FaultInjectionScenes, CleanRunsPublish) {
  Scratch scratch;
  for (const Scene scene : {Scene::event, Scene::request, Scene::counter}) {
    const std::string spool = scratch.at("s" + std::to_string(static_cast<int>(scene)) + ".hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    prepare(scene, spool);
    const Outcome outcome = runHook(runFor(scene, spool));
    EXPECT_EQ(outcome.exitStatus, 0);
    const std::map<std::string, std::string> after = comparable(spool);
    switch (scene) {
      case Scene::event:
        EXPECT_EQ(after.at("evt-Stop-f.json"), R"({"zel":1,"t":T,"p":)" + kEventPayload + "}");
        break;
      case Scene::request:
        EXPECT_EQ(after.at("req-p.json"), kRequestPayload);
        EXPECT_EQ(outcome.output, kResponse);
        break;
      case Scene::counter:
        EXPECT_EQ(after.at("dropped"), "42");
        EXPECT_EQ(after.count("evt-Stop-c.json"), 0u);
        break;
    }
  }
}

}  // namespace
}  // namespace zel::testing
