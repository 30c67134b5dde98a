#include "companion-check/session.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "companion-check/children.h"
#include "companion-check/watch.h"
#include "hook/io/io.h"
#include "hook/platform/clock.h"
#include "hook/relay/response.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"

extern char** environ;

namespace zel::check {

namespace {

constexpr double kLook = 0.002;       // Seconds between two looks at the spool.
constexpr double kLockPatience = 3;   // Seconds a second copy has to end.
constexpr double kUnwatchedLook = 3;  // Seconds the second copy is watched alone.
constexpr double kSettle = 0.3;       // Seconds a new spool is left to settle before it is judged.
constexpr int64_t kLogCap = 4 * inputCap;  // The most of the companion's output read back.

// A run in progress.
struct Run {
  Settings settings;
  std::string directory;  // The private scratch directory.
  std::string spool;
  std::vector<std::string> environment;
  Watch watch;
  pid_t companion = -1;
  std::vector<pid_t> hookProcesses;  // Beside seen.hooks; -1 once reaped.
  // Why the companion cannot be asked any more (it ended, or stopped
  // answering); empty while it can.
  std::string halted;
  Observations seen;
};

volatile sig_atomic_t interrupted = 0;

// An ending signal is noted; the run ends at its next look and cleans up.
void noteSignal(int number) {
  interrupted = number;
}

std::string secondsText(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

// Writes `bytes` to the file `name` in `directory`, whole, mode 0600.
bool writeFile(const std::string& directory, const std::string& name, std::string_view bytes) {
  return publish(bytes, directory, name, false) == WriteOutcome::written;
}

std::string readFile(const std::string& path, int64_t cap) {
  return readFileCapped(path, cap).value_or(std::string());
}

bool ageFile(const std::string& path, double seconds) {
  timespec times[2];
  if (clock_gettime(CLOCK_REALTIME, &times[0]) != 0) {
    return false;
  }
  times[0].tv_sec -= static_cast<time_t>(seconds);
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) {
  (void)remove(path);
  return 0;
}

double now(const Run& run) {
  return secondsSince(run.watch.origin);
}

void noteCompanion(Run& run) {
  if (run.companion < 0) {
    return;
  }
  if (const std::optional<int> status = reap(run.companion)) {
    const std::string at = secondsText(now(run));
    run.seen.companionEnded = describeStatus(*status) + " after " + at;
    run.halted = "the companion ended at " + at + " (" + describeStatus(*status) + ")";
    (void)kill(-run.companion, SIGKILL);
    run.companion = -1;
  }
}

void noteHooks(Run& run) {
  for (size_t i = 0; i < run.hookProcesses.size(); ++i) {
    if (run.hookProcesses[i] < 0) {
      continue;
    }
    if (const std::optional<int> status = reap(run.hookProcesses[i])) {
      HookRun& hook = run.seen.hooks[i];
      hook.ended = now(run);
      hook.finished = true;
      hook.output = readFile(run.directory + "/out-" + std::to_string(i), responseCap);
      hook.answered = hook.permission && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
                      hook.ended - hook.started < run.settings.wait * 0.9;
      run.hookProcesses[i] = -1;
    }
  }
}

// Looks at the spool and the processes until `done` holds or `seconds`
// pass; at once false after an ending signal.
bool pump(Run& run, double seconds, const std::function<bool()>& done) {
  const double deadline = now(run) + seconds;
  const timespec pause{0, static_cast<long>(kLook * 1e9)};
  for (;;) {
    look(run.watch);
    noteHooks(run);
    noteCompanion(run);
    if (interrupted != 0) {
      return false;
    }
    if (done()) {
      return true;
    }
    if (now(run) >= deadline) {
      return false;
    }
    nanosleep(&pause, nullptr);
  }
}

size_t startHook(Run& run, std::string label, bool permission, std::string_view name,
                 std::string payload) {
  const size_t index = run.seen.hooks.size();
  HookRun hook;
  hook.label = std::move(label);
  hook.permission = permission;
  hook.payload = std::move(payload);
  const std::string input = "in-" + std::to_string(index);
  const std::string output = run.directory + "/out-" + std::to_string(index);
  std::vector<std::string> argv{run.settings.hook};
  if (permission) {
    argv.insert(argv.end(), {"permission", "--wait", std::to_string(run.settings.wait)});
  } else {
    argv.insert(argv.end(), {"event", std::string(name)});
  }
  std::optional<pid_t> pid;
  if (interrupted == 0 && writeFile(run.directory, input, hook.payload)) {
    hook.started = now(run);
    pid = spawn(argv, run.environment, run.directory + "/" + input, output, false);
  }
  hook.finished = !pid;
  run.seen.hooks.push_back(std::move(hook));
  run.hookProcesses.push_back(pid ? *pid : -1);
  return index;
}

bool awaitHooks(Run& run) {
  return pump(run, run.settings.wait + 5, [&] {
    for (pid_t pid : run.hookProcesses) {
      if (pid >= 0) {
        return false;
      }
    }
    return true;
  });
}

// Whether a response appeared under the name that answers `hook`'s request
// while it waited (so far, while it still waits).
bool responded(const Run& run, const HookRun& hook) {
  const Life* request = requestOf(run.watch.timeline, hook);
  if (request == nullptr) {
    return false;
  }
  const std::string response = names::responseForRequest(request->name).value_or("");
  for (const Life& life : run.watch.timeline.lives) {
    if (life.name == response && life.appeared >= hook.started &&
        (!hook.finished || life.appeared <= hook.ended)) {
      return true;
    }
  }
  return false;
}

// Runs one permission hook with `payload` to its end; returns whether the
// companion answered it: the hook relayed an answer, or one appeared under
// its request's name while it waited (a companion that removes answers too
// soon fails the checks of that, not every check that asks it something).
bool ask(Run& run, std::string label, std::string payload) {
  const size_t index = startHook(run, std::move(label), true, "", std::move(payload));
  awaitHooks(run);
  HookRun& hook = run.seen.hooks[index];
  hook.responded = responded(run, hook);
  return hook.answered || hook.responded;
}

std::string request(std::string_view id, std::string_view note) {
  return R"({"session_id":"zel-companion-check","hook_event_name":"PermissionRequest",)"
         R"("tool_name":"Bash","tool_input":{"command":")" +
         std::string(note) + R"("},"tool_use_id":")" + std::string(id) + "\"}\n";
}

bool anyPresent(const Run& run, std::string_view prefix) {
  for (const auto& [name, index] : run.watch.present) {
    if (name.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

std::optional<pid_t> startCopy(Run& run, const std::vector<std::string>& environment,
                               const std::string& log) {
  if (interrupted != 0) {
    return std::nullopt;
  }
  return spawn(run.settings.command, environment, "/dev/null", run.directory + "/" + log, true);
}

bool startCompanion(Run& run) {
  const std::optional<pid_t> pid = startCopy(run, run.environment, "companion.log");
  if (!pid) {
    return false;
  }
  run.companion = *pid;
  run.halted.clear();
  return true;
}

// Kills the companion's group at once and reaps it: a crash.
void killCompanion(Run& run) {
  if (run.companion < 0) {
    return;
  }
  (void)kill(-run.companion, SIGKILL);
  int status = 0;
  while (waitpid(run.companion, &status, 0) < 0 && errno == EINTR) {
  }
  run.companion = -1;
}

// Places the leftovers of rules 3, 4 and 5, starts the companion, asks it
// once and waits for the leftovers (and `ownLeftover`, a path, when given)
// to go.
void startRound(Run& run, int number, pid_t deadProcess, const std::string& ownLeftover = "") {
  StartRound round;
  round.round = number;
  const std::string n = std::to_string(number);
  round.strayResponse = names::responseFile("zc-stray-" + n);
  round.oldRequest = names::requestFile("zc-old-" + n);
  round.deadTemporary = names::temporaryFile(deadProcess, "0000dead");
  round.liveTemporary = names::temporaryFile(getpid(), "0000f" + n + "e5");
  const auto at = [&](const std::string& name) { return run.spool + "/" + name; };
  (void)writeFile(run.spool, round.strayResponse, R"({"stray":)" + n + "}");
  (void)writeFile(run.spool, round.oldRequest, request("zc-old-" + n, "an old request"));
  (void)ageFile(at(round.oldRequest), 700);
  (void)writeFile(run.spool, round.deadTemporary, "partial");
  (void)ageFile(at(round.deadTemporary), 120);
  (void)writeFile(run.spool, round.liveTemporary, "being written");
  look(run.watch);
  round.started = now(run);
  if (!startCompanion(run)) {
    run.seen.rounds.push_back(round);
    return;
  }
  round.answering = ask(run, "start " + n, request("zc-start-" + n, "a request after start-up"));
  const auto gone = [&](const std::string& name) { return !run.watch.present.contains(name); };
  if (round.answering) {
    pump(run, 1, [&] {
      return gone(round.strayResponse) && gone(round.oldRequest) && gone(round.deadTemporary) &&
             (ownLeftover.empty() || !exists(ownLeftover));
    });
    round.judged = now(run);
  }
  (void)unlink(at(round.liveTemporary).c_str());
  run.seen.rounds.push_back(round);
}

// Rule 2: a copy started where the spool does not exist yet must make it, a
// directory of the user's, mode 0700. It runs beside the first start, each
// in its own spool.
struct FreshCopy {
  std::optional<pid_t> pid;
  std::string spool;
  double started = 0;
};

FreshCopy startFreshSpool(Run& run) {
  FreshCopy copy;
  const std::string attention = run.directory + "/fresh" + std::string(names::attentionSuffix);
  copy.spool = names::spoolForAttention(attention);
  std::vector<std::string> environment;
  for (const std::string& variable : run.environment) {
    if (!variable.starts_with("ZEL_ATTENTION_FILE=")) {
      environment.push_back(variable);
    }
  }
  environment.push_back("ZEL_ATTENTION_FILE=" + attention);
  copy.pid = startCopy(run, environment, "companion-fresh.log");
  copy.started = now(run);
  if (!copy.pid) {
    run.seen.fresh.ended = "it could not be started";
  }
  return copy;
}

void judgeFreshSpool(Run& run, const FreshCopy& copy) {
  if (!copy.pid) {
    return;
  }
  FreshSpool& fresh = run.seen.fresh;
  const bool already = exists(copy.spool);
  pump(run, std::max(0.0, copy.started + run.settings.wait - now(run)), [&] {
    if (exists(copy.spool)) {
      return true;
    }
    if (const std::optional<int> status = reap(*copy.pid)) {
      fresh.ended = describeStatus(*status);
      return true;
    }
    return false;
  });
  if (exists(copy.spool)) {
    fresh.created = true;
    if (!already) {
      // A moment to settle, for a companion that makes it and then sets its mode.
      pump(run, kSettle, [] { return false; });
    }
    struct stat status {};
    if (lstat(copy.spool.c_str(), &status) == 0) {
      fresh.directory = S_ISDIR(status.st_mode);
      fresh.owner = status.st_uid;
      fresh.mode = status.st_mode & 07777;
    }
  }
  if (fresh.ended.empty()) {
    (void)stopGroup(*copy.pid, 3);
  }
}

// Rule 1: a second copy started while the first runs must end, or leave the
// spool alone: with the first one stopped, nothing may be claimed or
// answered.
void trialLock(Run& run) {
  LockTrial& lock = run.seen.lock;
  lock.patience = kLockPatience;
  const std::optional<pid_t> second = startCopy(run, run.environment, "companion-2.log");
  if (!second) {
    lock.ended = true;  // Nothing ran beside the first.
    return;
  }
  pump(run, kLockPatience, [&] {
    lock.ended = reap(*second).has_value();
    return lock.ended;
  });
  if (lock.ended) {
    return;
  }
  if (run.companion >= 0) {
    (void)kill(-run.companion, SIGSTOP);
  }
  const std::string event = names::eventFile("Stop", "zc-lock");
  startHook(run, "event of the second copy's trial", false, "Stop", R"({"tool_use_id":"zc-lock"})");
  const size_t asked = startHook(run, "request of the second copy's trial", true, "",
                                 request("zc-lock", "while two copies run"));
  const std::string answer = names::responseFile("zc-lock");
  const auto claimed = [&] {
    const std::vector<const Life*> lives = livesOf(run.watch.timeline, event);
    return !lives.empty() && lives.back()->departure != Departure::present;
  };
  const auto answered = [&] { return !livesOf(run.watch.timeline, answer).empty(); };
  pump(run, kUnwatchedLook, [&] { return claimed() && answered(); });
  if (claimed()) {
    lock.touched.push_back("took " + event);
  }
  if (answered()) {
    lock.touched.push_back("answered " + names::requestFile("zc-lock") + " with " + answer);
  }
  (void)stopGroup(*second, 1);
  if (run.companion >= 0) {
    (void)kill(-run.companion, SIGCONT);
  }
  awaitHooks(run);
  run.seen.hooks[asked].responded = responded(run, run.seen.hooks[asked]);
}

void trialEvents(Run& run) {
  startHook(run, "event Stop", false, "Stop", R"({"tool_use_id":"zc-event-1"})");
  startHook(run, "event Notification", false, "Notification",
            R"({"tool_use_id":"zc-event-2","message":"\u00e9t\u00e9"})");
  // One name, many events: each replaces the one before while it waits.
  for (int i = 0; i < 8; ++i) {
    startHook(run, "event Burst " + std::to_string(i), false, "Burst",
              R"({"tool_use_id":"zc-burst","n":)" + std::to_string(i) + "}");
  }
  awaitHooks(run);
  pump(run, 2 + run.settings.grace, [&] { return !anyPresent(run, names::eventPrefix); });
}

void trialTwins(Run& run) {
  const std::string twin = names::requestFile("zc-twin");
  const std::string twinPrefix = twin.substr(0, twin.size() - names::itemSuffix.size());
  const std::string answerPrefix = names::responseFile("zc-twin").substr(0, twinPrefix.size());
  // The second request follows as soon as the first one's answer is there:
  // the companion keeps the first request for the grace after it, however
  // long the first hook then takes to end.
  const size_t first =
      startHook(run, "first request with id zc-twin", true, "", request("zc-twin", "first"));
  pump(run, run.settings.wait,
       [&] { return responded(run, run.seen.hooks[first]) || run.hookProcesses[first] < 0; });
  ask(run, "second request with id zc-twin", request("zc-twin", "second"));
  run.seen.hooks[first].responded = responded(run, run.seen.hooks[first]);
  // Until both requests and both responses are gone, or the longest the
  // grace check allows.
  pump(run, 3 * run.settings.grace + 1.5,
       [&] { return !anyPresent(run, twinPrefix) && !anyPresent(run, answerPrefix); });
  pump(run, 0.5, [&] { return !anyPresent(run, twinPrefix); });
  ask(run, "third request with id zc-twin", request("zc-twin", "third"));
}

// After a probe: a companion that still runs but left the next request
// unanswered has stopped answering; what follows is not judged.
void noteProbe(Run& run, const Probe& probe, std::string_view what) {
  if (run.halted.empty() && !probe.nextAnswered) {
    run.halted = "the companion stopped answering at " + secondsText(now(run)) + " (after " +
                 std::string(what) + ")";
  }
}

void trialAnyBytes(Run& run) {
  Probe& probe = run.seen.anyBytes;
  startHook(run, "a request that is not JSON", true, "",
            std::string("\xff\xfe{not json, not UTF-8"));
  startHook(run, "an event that is not JSON", false, "Stop", std::string("\xc3(\x80 not json"));
  awaitHooks(run);
  probe.nextAnswered = ask(run, "the request after them", request("zc-after-bytes", "next"));
  probe.alive = run.companion >= 0;
  noteProbe(run, probe, "payloads that are not JSON");
}

void trialNotRegular(Run& run) {
  Probe& probe = run.seen.notRegular;
  const std::string fifo = run.spool + "/" + names::requestFile("zc-fifo");
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    probe.detail = "the checker could not make the FIFO";
    return;
  }
  pump(run, 0.2, [] { return false; });
  probe.nextAnswered = ask(run, "the request after the FIFO", request("zc-after-fifo", "next"));
  probe.alive = run.companion >= 0;
  // Opening it for writing, without waiting, releases a companion that
  // waits in a blocking open for a writer; it then reads the end at once.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  probe.held = writer >= 0;
  if (writer >= 0) {
    close(writer);
  }
  pump(run, 0.2, [] { return false; });
  (void)unlink(fifo.c_str());
  noteProbe(run, probe, "a FIFO named like a request");
}

// Removes the events, requests and responses that earlier trials left, so
// that what one of them broke does not break the restart too.
void clearItems(Run& run) {
  look(run.watch);
  std::vector<std::string> left;
  for (const auto& [name, index] : run.watch.present) {
    const names::EntryKind kind = names::entryKind(name);
    if (kind == names::EntryKind::event || kind == names::EntryKind::request ||
        kind == names::EntryKind::response) {
      left.push_back(name);
    }
  }
  std::vector<size_t> lives;
  for (const std::string& name : left) {
    lives.push_back(run.watch.present.at(name));
    (void)unlink((run.spool + "/" + name).c_str());
  }
  look(run.watch);
  // Their removal is the checker's, not the companion's.
  for (const size_t index : lives) {
    Life& life = run.watch.timeline.lives[index];
    if (life.departure == Departure::removed || life.departure == Departure::unlisted) {
      life.departure = Departure::cleared;
    }
  }
}

// The private name the companion renamed its latest answer from, relative
// to the spool; empty when none was seen. The checker's own stray responses,
// published through a hook's temporary name, are not the companion's.
std::string answerSource(const Run& run) {
  for (auto life = run.watch.timeline.lives.rbegin(); life != run.watch.timeline.lives.rend();
       ++life) {
    const std::string& from = life->renamedFrom;
    const size_t slash = from.rfind('/');
    const std::string_view base =
        std::string_view(from).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!from.empty() && names::entryKind(life->name) == names::EntryKind::response &&
        names::entryKind(base) != names::EntryKind::temporary) {
      return from;
    }
  }
  return {};
}

// Rules 14 and 5, and 3 to 5 again: with a request waiting, the companion is
// killed (kill -9); a half-written answer is left where it writes them, and
// the leftovers of a start; then it is started again.
void trialCrash(Run& run, pid_t deadProcess) {
  Crash& crash = run.seen.crash;
  if (run.companion >= 0) {
    (void)kill(-run.companion, SIGSTOP);  // Nothing is answered until the restart.
  }
  clearItems(run);
  crash.hook = startHook(run, "request waiting through the crash", true, "",
                         request("zc-crash", "waiting when the companion is killed"));
  pump(run, 2,
       [&] { return requestOf(run.watch.timeline, run.seen.hooks[crash.hook]) != nullptr; });
  crash.killed = run.companion >= 0;
  killCompanion(run);
  std::string leftover;
  const std::string source = answerSource(run);
  if (source.empty()) {
    crash.noLeftover = run.watch.timeline.inotify
                           ? "no answer was seen renamed into place from a private name in the "
                             "spool or below it, where a half-written one could be left"
                           : "without inotify (macOS has none) the checker cannot see where "
                             "answers are written before they are renamed";
  } else {
    const size_t slash = source.rfind('/');
    const std::string directory =
        run.spool + (slash == std::string::npos ? "" : "/" + source.substr(0, slash));
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    if (writeFile(directory, name, R"({"half":)") && ageFile(directory + "/" + name, 120)) {
      crash.leftover = source;
      leftover = directory + "/" + name;
    } else {
      crash.noLeftover = "the checker could not write " + source;
    }
  }
  startRound(run, 2, deadProcess, leftover);
  crash.leftoverGone = !leftover.empty() && !exists(leftover);
}

pid_t deadProcessId() {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(0);
  }
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return pid > 0 ? pid : 99999999;
}

// The last `count` lines of `text`.
std::string tail(const std::string& text, size_t count) {
  size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') {
    --at;
  }
  for (size_t seen = 0; at > 0; --at) {
    if (text[at - 1] == '\n' && ++seen == count) {
      break;
    }
  }
  return text.substr(at);
}

bool wants(const Settings& settings, Trial trial) {
  if (settings.only.empty()) {
    return true;
  }
  for (const Check check : settings.only) {
    if (checkInfo(check).trial == trial) {
      return true;
    }
  }
  return false;
}

// Plays `trial` when `wanted` and the companion can still be asked;
// otherwise notes why it did not happen.
void play(Run& run, Trial trial, bool wanted, const std::function<void()>& body) {
  TrialRun& record = run.seen.trials[static_cast<size_t>(trial)];
  if (!wanted || interrupted != 0) {
    return;
  }
  if (!run.halted.empty()) {
    record.skipped = run.halted;
    return;
  }
  body();
}

void endOnSignals() {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    (void)sigaction(number, &action, nullptr);
  }
}

// Stops every process the run started and removes the scratch directory.
void cleanUp(Run& run) {
  if (run.companion >= 0) {
    (void)stopGroup(run.companion, interrupted != 0 ? 0.5 : 3);
    run.companion = -1;
  }
  for (pid_t& pid : run.hookProcesses) {
    if (pid >= 0) {
      (void)kill(pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      pid = -1;
    }
  }
  look(run.watch);
  endWatch(run.watch);
  run.seen.timeline = std::move(run.watch.timeline);
  run.seen.logTail = tail(readFile(run.directory + "/companion.log", kLogCap), 5);
  (void)nftw(run.directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const TrialRun& trialRun(const Observations& seen, Trial trial) {
  return seen.trials[static_cast<size_t>(trial)];
}

int interruption() {
  return interrupted;
}

const Life* requestOf(const Timeline& timeline, const HookRun& hook) {
  const Life* only = nullptr;
  int count = 0;
  for (const Life& life : timeline.lives) {
    if (names::entryKind(life.name) != names::EntryKind::request || life.appeared < hook.started ||
        (hook.finished && life.appeared > hook.ended)) {
      continue;
    }
    if (life.bytes && *life.bytes == hook.payload) {
      return &life;
    }
    if (!life.bytes) {
      only = &life;
      ++count;
    }
  }
  return count == 1 ? only : nullptr;
}

Observations runSession(const Settings& settings, std::string& problem) {
  Run run;
  run.settings = settings;
  run.seen.wait = settings.wait;
  const char* temporary = getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
      "/zel-companion-check.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    problem = "cannot make a scratch directory like " + pattern;
    return run.seen;
  }
  run.directory = pattern;
  const std::string attention = run.directory + "/attention" + std::string(names::attentionSuffix);
  run.spool = names::spoolForAttention(attention);
  if (mkdir(run.spool.c_str(), 0700) != 0) {
    problem = "cannot make the scratch spool " + run.spool;
    (void)rmdir(run.directory.c_str());
    return run.seen;
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with("ZEL_ATTENTION_FILE=")) {
      run.environment.emplace_back(*variable);
    }
  }
  run.environment.push_back("ZEL_ATTENTION_FILE=" + attention);
  endOnSignals();
  const std::optional<int64_t> origin = monotonicNanoseconds();
  run.watch = startWatch(run.spool, origin ? *origin : 0);
  const pid_t dead = deadProcessId();

  FreshCopy fresh;
  play(run, Trial::freshSpool, wants(settings, Trial::freshSpool),
       [&] { fresh = startFreshSpool(run); });
  startRound(run, 1, dead);
  judgeFreshSpool(run, fresh);
  if (interrupted == 0 && (run.companion < 0 || !run.seen.rounds.back().answering)) {
    problem = run.companion < 0
                  ? "the companion ended (" + run.seen.companionEnded + ") before it answered"
                  : "the companion answered no request within " +
                        std::to_string(settings.wait).substr(0, 4) +
                        " s of its start (give --answer-within more seconds if it asks a person)";
  } else {
    play(run, Trial::lock, wants(settings, Trial::lock), [&] { trialLock(run); });
    play(run, Trial::events, wants(settings, Trial::events), [&] { trialEvents(run); });
    play(run, Trial::twins, wants(settings, Trial::twins), [&] { trialTwins(run); });
    play(run, Trial::anyBytes, wants(settings, Trial::anyBytes), [&] { trialAnyBytes(run); });
    play(run, Trial::notRegular, wants(settings, Trial::notRegular), [&] { trialNotRegular(run); });
    // The restart needs no running companion: it starts one afresh.
    run.halted.clear();
    play(run, Trial::crash, wants(settings, Trial::startUp) || wants(settings, Trial::crash),
         [&] { trialCrash(run, dead); });
  }
  if (interrupted != 0) {
    problem = "interrupted by signal " + std::to_string(interrupted);
  }
  cleanUp(run);
  return run.seen;
}

}  // namespace zel::check
