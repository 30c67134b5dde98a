// One run of the checks: a scratch spool, the companion started in it, the
// real zel-hook driven against it, and everything seen on the way.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "companion-check/timeline.h"

namespace zel::check {

// How to run.
struct Settings {
  std::vector<std::string> command;  // The companion's command and arguments.
  std::string hook;                  // The zel-hook to drive it with.
  double grace = 5;                  // The companion's grace, in seconds.
  double wait = 4;                   // Each permission hook's --wait, in seconds.
  std::set<std::string> only;        // The checks wanted; empty: all.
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
struct Trial {
  bool run = false;
  bool nextAnswered = false;
  bool alive = false;
  bool held = false;  // The companion had the FIFO open when the checker opened it to release it.
  std::string detail;
};

// Everything a run saw.
struct Observations {
  Timeline timeline;
  std::vector<HookRun> hooks;
  std::vector<StartRound> rounds;
  Trial notRegular;
  Trial anyBytes;
  double wait = 0;  // Each permission hook's wait, in seconds.
  bool eventsRun = false;
  bool twinsRun = false;
  std::string companionEnded;  // How the companion ended on its own; empty when it did not.
  std::string logTail;         // The end of the companion's output.
};

// Returns the life of the request that `hook` published: the request that
// arrived while it ran holding its payload, else the only one that arrived
// while it ran; null when none can be told.
const Life* requestOf(const Timeline& timeline, const HookRun& hook);

// Runs every scenario the wanted checks need. On a failure that stops the
// run (no scratch directory, the companion cannot start or ends before it
// answers anything) sets `problem` and returns what was seen so far.
Observations runSession(const Settings& settings, std::string& problem);

}  // namespace zel::check
