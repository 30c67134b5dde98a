#include "companion-check/session.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "companion-check/children.h"
#include "companion-check/watch.h"
#include "hook/io/io.h"
#include "hook/platform/clock.h"
#include "hook/spool/presence.h"

extern char** environ;

namespace zel::check {

namespace {

constexpr double kLook = 0.002;  // Seconds between two looks at the spool.

// A run in progress.
struct Run {
  Settings settings;
  std::string directory;  // The private scratch directory.
  std::string spool;
  std::vector<std::string> environment;
  Watch watch;
  pid_t companion = -1;
  std::vector<pid_t> hookProcesses;  // Beside seen.hooks; -1 once reaped.
  Observations seen;
};

volatile sig_atomic_t companionGroup = 0;

// On an ending signal the companion's group goes too, then the checker.
void endOnSignal(int number) {
  if (companionGroup > 0) {
    (void)kill(-companionGroup, SIGKILL);
  }
  (void)signal(number, SIG_DFL);
  (void)raise(number);
}

bool writeFile(const std::string& path, std::string_view bytes) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return false;
  }
  const bool written = writeFully(descriptor, bytes);
  return close(descriptor) == 0 && written;
}

std::string readFile(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return {};
  }
  std::optional<std::string> bytes = readAllCapped(descriptor, 4 * inputCap);
  close(descriptor);
  return bytes ? *bytes : std::string();
}

bool ageFile(const std::string& path, double seconds) {
  timespec times[2];
  if (clock_gettime(CLOCK_REALTIME, &times[0]) != 0) {
    return false;
  }
  times[0].tv_sec -= static_cast<time_t>(seconds);
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) {
  (void)remove(path);
  return 0;
}

void noteCompanion(Run& run) {
  if (run.companion < 0) {
    return;
  }
  if (const std::optional<int> status = reap(run.companion)) {
    run.seen.companionEnded = describeStatus(*status) + " after " +
                              std::to_string(secondsSince(run.watch.origin)).substr(0, 5) + " s";
    (void)kill(-run.companion, SIGKILL);
    run.companion = -1;
    companionGroup = 0;
  }
}

void noteHooks(Run& run) {
  for (size_t i = 0; i < run.hookProcesses.size(); ++i) {
    if (run.hookProcesses[i] < 0) {
      continue;
    }
    if (const std::optional<int> status = reap(run.hookProcesses[i])) {
      HookRun& hook = run.seen.hooks[i];
      hook.ended = secondsSince(run.watch.origin);
      hook.finished = true;
      hook.output = readFile(run.directory + "/out-" + std::to_string(i));
      hook.answered = hook.permission && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
                      hook.ended - hook.started < run.settings.wait * 0.9;
      run.hookProcesses[i] = -1;
    }
  }
}

// Looks at the spool and the processes until `done` holds or `seconds` pass.
bool pump(Run& run, double seconds, const std::function<bool()>& done) {
  const double deadline = secondsSince(run.watch.origin) + seconds;
  const timespec pause{0, static_cast<long>(kLook * 1e9)};
  for (;;) {
    look(run.watch);
    noteHooks(run);
    noteCompanion(run);
    if (done()) {
      return true;
    }
    if (secondsSince(run.watch.origin) >= deadline) {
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
  const std::string input = run.directory + "/in-" + std::to_string(index);
  const std::string output = run.directory + "/out-" + std::to_string(index);
  std::vector<std::string> argv{run.settings.hook};
  if (permission) {
    argv.insert(argv.end(), {"permission", "--wait", std::to_string(run.settings.wait)});
  } else {
    argv.insert(argv.end(), {"event", std::string(name)});
  }
  std::optional<pid_t> pid;
  if (writeFile(input, hook.payload) && writeFile(output, "")) {
    hook.started = secondsSince(run.watch.origin);
    pid = spawn(argv, run.environment, input, output, false);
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

// Runs one permission hook with `payload` to its end; returns whether the
// companion answered it: the hook relayed an answer, or one appeared under
// its request's name while it waited (a companion that removes answers too
// soon fails the checks of that, not every check that asks it something).
bool ask(Run& run, std::string label, std::string payload) {
  const size_t index = startHook(run, std::move(label), true, "", std::move(payload));
  awaitHooks(run);
  HookRun& hook = run.seen.hooks[index];
  const Life* request = requestOf(run.watch.timeline, hook);
  if (request != nullptr) {
    const std::string response = "res-" + request->name.substr(4);
    for (const Life& life : run.watch.timeline.lives) {
      hook.responded = hook.responded || (life.name == response && life.appeared >= hook.started &&
                                          life.appeared <= hook.ended);
    }
  }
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

bool startCompanion(Run& run) {
  const std::optional<pid_t> pid = spawn(run.settings.command, run.environment, "/dev/null",
                                         run.directory + "/companion.log", true);
  if (!pid) {
    return false;
  }
  run.companion = *pid;
  companionGroup = *pid;
  return true;
}

void stopCompanion(Run& run) {
  if (run.companion >= 0) {
    (void)stopGroup(run.companion, 3);
    run.companion = -1;
    companionGroup = 0;
  }
}

// Waits until the companion holds the presence file that an earlier round
// left unheld, or ends, or the wait runs out: until then a hook returns at
// once, unanswered. Returns at once when there is no such file.
void awaitPresence(Run& run) {
  const auto unheld = [&] { return lookAtPresence(run.spool).presence == Presence::notHeld; };
  if (unheld()) {
    pump(run, run.settings.wait, [&] { return run.companion < 0 || !unheld(); });
  }
}

// Places the leftovers of rules 3, 4 and 5, starts the companion, asks it
// once and waits for the leftovers to go.
void startRound(Run& run, int number, pid_t deadProcess) {
  StartRound round;
  round.round = number;
  const std::string n = std::to_string(number);
  round.strayResponse = "res-zc-stray-" + n + ".json";
  round.oldRequest = "req-zc-old-" + n + ".json";
  round.deadTemporary = ".zel-hook-" + std::to_string(deadProcess) + "-0000dead.tmp";
  round.liveTemporary = ".zel-hook-" + std::to_string(getpid()) + "-0000f" + n + "e5.tmp";
  const auto at = [&](const std::string& name) { return run.spool + "/" + name; };
  (void)writeFile(at(round.strayResponse), R"({"stray":)" + n + "}");
  (void)writeFile(at(round.oldRequest), request("zc-old-" + n, "an old request"));
  (void)ageFile(at(round.oldRequest), 700);
  (void)writeFile(at(round.deadTemporary), "partial");
  (void)ageFile(at(round.deadTemporary), 120);
  (void)writeFile(at(round.liveTemporary), "being written");
  look(run.watch);
  round.started = secondsSince(run.watch.origin);
  if (!startCompanion(run)) {
    run.seen.rounds.push_back(round);
    return;
  }
  awaitPresence(run);
  round.answering = ask(run, "start " + n, request("zc-start-" + n, "a request after start-up"));
  const auto gone = [&](const std::string& name) { return !run.watch.present.contains(name); };
  pump(run, 1, [&] {
    return gone(round.strayResponse) && gone(round.oldRequest) && gone(round.deadTemporary);
  });
  round.judged = secondsSince(run.watch.origin);
  (void)unlink(at(round.liveTemporary).c_str());
  run.seen.rounds.push_back(round);
}

void trialEvents(Run& run) {
  run.seen.eventsRun = true;
  startHook(run, "event Stop", false, "Stop", R"({"tool_use_id":"zc-event-1"})");
  startHook(run, "event Notification", false, "Notification",
            R"({"tool_use_id":"zc-event-2","message":"\u00e9t\u00e9"})");
  // One name, many events: each replaces the one before while it waits.
  for (int i = 0; i < 8; ++i) {
    startHook(run, "event Burst " + std::to_string(i), false, "Burst",
              R"({"tool_use_id":"zc-burst","n":)" + std::to_string(i) + "}");
  }
  awaitHooks(run);
  pump(run, 2 + run.settings.grace, [&] { return !anyPresent(run, "evt-"); });
}

void trialTwins(Run& run) {
  run.seen.twinsRun = true;
  ask(run, "first request with id zc-twin", request("zc-twin", "first"));
  ask(run, "second request with id zc-twin", request("zc-twin", "second"));
  // Until both requests and both responses are gone, or the longest the
  // grace check allows.
  pump(run, 3 * run.settings.grace + 1.5,
       [&] { return !anyPresent(run, "req-zc-twin") && !anyPresent(run, "res-zc-twin"); });
  pump(run, 0.5, [&] { return !anyPresent(run, "req-zc-twin"); });
  ask(run, "third request with id zc-twin", request("zc-twin", "third"));
}

void trialAnyBytes(Run& run) {
  run.seen.anyBytes.run = true;
  startHook(run, "a request that is not JSON", true, "",
            std::string("\xff\xfe{not json, not UTF-8"));
  startHook(run, "an event that is not JSON", false, "Stop", std::string("\xc3(\x80 not json"));
  awaitHooks(run);
  run.seen.anyBytes.nextAnswered =
      ask(run, "the request after them", request("zc-after-bytes", "next"));
  run.seen.anyBytes.alive = run.companion >= 0;
}

void trialNotRegular(Run& run) {
  Trial& trial = run.seen.notRegular;
  trial.run = true;
  const std::string fifo = run.spool + "/req-zc-fifo.json";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    trial.detail = "the checker could not make the FIFO";
    return;
  }
  pump(run, 0.2, [] { return false; });
  trial.nextAnswered = ask(run, "the request after the FIFO", request("zc-after-fifo", "next"));
  trial.alive = run.companion >= 0;
  // Opening it for writing, without waiting, releases a companion that
  // waits in a blocking open for a writer; it then reads the end at once.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  trial.held = writer >= 0;
  if (writer >= 0) {
    close(writer);
  }
  pump(run, 0.2, [] { return false; });
  (void)unlink(fifo.c_str());
}

bool wanted(const Settings& settings, std::initializer_list<std::string_view> checks) {
  if (settings.only.empty()) {
    return true;
  }
  for (std::string_view check : checks) {
    if (settings.only.contains(std::string(check))) {
      return true;
    }
  }
  return false;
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

}  // namespace

const Life* requestOf(const Timeline& timeline, const HookRun& hook) {
  const Life* only = nullptr;
  int count = 0;
  for (const Life& life : timeline.lives) {
    if (!life.name.starts_with("req-") || life.appeared < hook.started ||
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
  run.spool = run.directory + "/attention.hooks";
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
  run.environment.push_back("ZEL_ATTENTION_FILE=" + run.directory + "/attention.marker");
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    (void)signal(number, endOnSignal);
  }
  const std::optional<int64_t> origin = monotonicNanoseconds();
  run.watch = startWatch(run.spool, origin ? *origin : 0);
  const pid_t dead = deadProcessId();

  startRound(run, 1, dead);
  if (run.companion < 0 || !run.seen.rounds.back().answering) {
    problem = run.companion < 0
                  ? "the companion ended (" + run.seen.companionEnded + ") before it answered"
                  : "the companion answered no request within " +
                        std::to_string(static_cast<int>(settings.wait)) + " s of its start";
  } else {
    if (wanted(settings, {"claim-by-rename", "newest-event"})) {
      trialEvents(run);
    }
    if (wanted(settings, {"keep-request", "own-answer", "grace", "one-step", "response-file"})) {
      trialTwins(run);
    }
    if (wanted(settings, {"any-bytes"})) {
      trialAnyBytes(run);
    }
    if (wanted(settings, {"not-regular"})) {
      trialNotRegular(run);
    }
    if (wanted(settings, {"start-stray-response", "start-old-request", "start-leftovers"})) {
      stopCompanion(run);
      startRound(run, 2, dead);
    }
  }
  stopCompanion(run);
  look(run.watch);
  endWatch(run.watch);
  run.seen.timeline = std::move(run.watch.timeline);
  run.seen.logTail = tail(readFile(run.directory + "/companion.log"), 5);
  (void)nftw(run.directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return run.seen;
}

}  // namespace zel::check
