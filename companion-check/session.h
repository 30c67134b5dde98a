// One run of the checks: a scratch spool, the companion started in it, the
// real zel-hook driven against it, and everything seen on the way.
#pragma once

#include <sys/types.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "companion-check/checks.h"
#include "companion-check/timeline.h"

namespace zel::check {

// How to run.
struct Settings {
  std::vector<std::string> command;  // The companion's command and arguments.
  std::string hook;                  // The zel-hook to drive it with.
  double grace = 5;                  // The companion's grace, in seconds.
  double wait = 4;                   // Each permission hook's --wait: the time to answer.
  std::set<Check> only;              // The checks wanted; empty: all.
};

// One zel-hook the checker ran.
struct HookRun {
  std::string label;        // What it was run for.
  bool permission = false;  // `permission`, else `event`.
  std::string payload;
  double started = 0;
  double ended = 0;
  bool finished = false;  // It ended (within its wait and a margin).
  bool answered = false;  // A permission hook that ended before its wait ran out.
  // A response appeared under its request's name while it waited, whether
  // or not the hook read it in time.
  bool responded = false;
  std::string output;  // What it relayed.
};

// The leftovers placed in the spool before one start of the companion.
struct StartRound {
  int round = 0;
  std::string strayResponse;  // res-... without its request.
  std::string oldRequest;     // req-... last modified 700 s ago.
  std::string deadTemporary;  // .zel-hook-PID-....tmp of a process that is gone, 120 s old.
  std::string liveTemporary;  // .zel-hook-PID-....tmp of the checker, fresh.
  double started = 0;         // When the companion was started.
  double judged = 0;          // When the checker looked whether they were gone.
  bool answering = false;     // The companion answered a request after starting.
};

// The trial of an entry that is not a regular file, or of payloads that
// are not JSON: was the next request answered, and was the companion alive.
struct Probe {
  bool nextAnswered = false;
  bool alive = false;
  bool held = false;  // The companion had the FIFO open when the checker opened it to release it.
  std::string detail;
};

// A copy started on a spool that does not exist yet (rule 2).
struct FreshSpool {
  bool created = false;    // The spool appeared.
  bool directory = false;  // It is a directory (not a link, nor a file).
  uid_t owner = 0;
  mode_t mode = 0;    // Permission bits.
  std::string ended;  // How the copy ended before it made the spool; empty when it did not.
};

// A second copy started while the first runs (rule 1).
struct LockTrial {
  bool ended = false;                // It ended within the patience.
  double patience = 0;               // Seconds it was given to end.
  std::vector<std::string> touched;  // What it did in the spool with the first one stopped.
};

// The restart after kill -9 (rules 5 and 14).
struct Crash {
  bool killed = false;        // The companion ran and was killed; else it had ended already.
  std::string leftover;       // The half-written file placed, relative to the spool; empty: none.
  std::string noLeftover;     // Why none was placed.
  bool leftoverGone = false;  // It was gone when the restart was judged.
  size_t hook = SIZE_MAX;     // The hook whose request waited through the crash.
};

// Whether a trial happened.
struct TrialRun {
  std::string skipped;  // Why it did not happen; empty when it ran or was not wanted.
};

// Everything a run saw.
struct Observations {
  Timeline timeline;
  std::vector<HookRun> hooks;
  std::vector<StartRound> rounds;
  std::array<TrialRun, kTrials> trials{};
  Probe notRegular;
  Probe anyBytes;
  FreshSpool fresh;
  LockTrial lock;
  Crash crash;
  double wait = 0;  // Each permission hook's wait, in seconds.
  std::string
      companionEnded;   // How and when the companion ended on its own; empty when it did not.
  std::string logTail;  // The end of the companion's output.
};

// Returns the record of `trial` in `seen`.
const TrialRun& trialRun(const Observations& seen, Trial trial);

// Returns the life of the request that `hook` published: the request that
// arrived while it ran holding its payload, else the only one that arrived
// while it ran; null when none can be told.
const Life* requestOf(const Timeline& timeline, const HookRun& hook);

// Whether SIGINT, SIGTERM or SIGHUP asked the checker to stop: the run then
// ends at its next look, stops the companion and removes its scratch
// directory. Holds the signal's number; 0 when none came.
int interruption();

// Runs every trial the wanted checks need. On a failure that stops the run
// (no scratch directory, the companion cannot start or ends before it
// answers anything, an ending signal) sets `problem` and returns what was
// seen so far. Always stops every process it started and removes the
// scratch directory.
Observations runSession(const Settings& settings, std::string& problem);

}  // namespace zel::check
