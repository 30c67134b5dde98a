#include "companion-check/judge.h"

#include <cstdio>

#include "hook/io/io.h"

namespace zel::check {

namespace {

std::string seconds(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

std::string octal(mode_t mode) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

std::string responseName(std::string_view request) {
  return "res-" + std::string(request.substr(4));
}

// The first life under `name` that arrived at `after` or later.
const Life* firstAfter(const Observations& seen, const std::string& name, double after) {
  for (const Life* life : livesOf(seen.timeline, name)) {
    if (life->appeared >= after) {
      return life;
    }
  }
  return nullptr;
}

bool gone(const Life* life) {
  return life != nullptr && life->departure != Departure::present;
}

Result make(std::string_view id) {
  Result result;
  result.check = findCheck(id);
  return result;
}

// Passed when nothing was seen against it, failed otherwise.
void settle(Result& result) {
  result.verdict = result.seen.empty() ? Verdict::passed : Verdict::failed;
}

std::string inotifyAbsent(const Timeline& timeline) {
  if (!timeline.inotify) {
    return "without inotify (macOS has none) the checker sees that an entry "
           "came or went, not how";
  }
  return "inotify lost changes (its queue overflowed)";
}

bool inotifyUsable(const Timeline& timeline) {
  return timeline.inotify && !timeline.overflowed;
}

// Returns whether the events the checker published can be judged from how
// their names came and went; otherwise puts why not in `result`.
bool eventsObservable(const Observations& seen, Result& result) {
  if (!seen.eventsRun) {
    result.seen = {"no events were published"};
    return false;
  }
  if (!inotifyUsable(seen.timeline)) {
    result.seen = {inotifyAbsent(seen.timeline)};
    return false;
  }
  return true;
}

bool fixtureName(const Observations& seen, const std::string& name) {
  for (const StartRound& round : seen.rounds) {
    if (name == round.strayResponse) {
      return true;
    }
  }
  return false;
}

// Responses the companion placed: every res- life but the checker's own
// stray ones.
std::vector<const Life*> responses(const Observations& seen) {
  std::vector<const Life*> found;
  for (const Life& life : seen.timeline.lives) {
    if (life.name.starts_with("res-") && !fixtureName(seen, life.name)) {
      found.push_back(&life);
    }
  }
  return found;
}

const HookRun* hookLabelled(const Observations& seen, std::string_view label) {
  for (const HookRun& hook : seen.hooks) {
    if (hook.label == label) {
      return &hook;
    }
  }
  return nullptr;
}

constexpr std::string_view kTwins[] = {"first request with id zc-twin",
                                       "second request with id zc-twin",
                                       "third request with id zc-twin"};

Result startUp(const Observations& seen, std::string_view id) {
  Result result = make(id);
  bool started = false;
  for (const StartRound& round : seen.rounds) {
    if (round.judged == 0) {
      continue;
    }
    started = true;
    const std::string when = " (start " + std::to_string(round.round) + ", " +
                             seconds(round.judged - round.started) + " after it started)";
    const auto stayed = [&](const std::string& name) {
      const std::vector<const Life*> lives = livesOf(seen.timeline, name);
      return lives.empty() || !gone(lives.front()) || lives.front()->went > round.judged;
    };
    if (id == "start-stray-response" && stayed(round.strayResponse)) {
      result.seen.push_back(round.strayResponse + ", without its request, was still there" + when);
    }
    if (id == "start-old-request") {
      const std::string answer = responseName(round.oldRequest);
      if (!livesOf(seen.timeline, answer).empty()) {
        result.seen.push_back(round.oldRequest + ", 700 s old, was answered: " + answer +
                              " appeared" + when);
      } else if (stayed(round.oldRequest)) {
        result.seen.push_back(round.oldRequest + ", 700 s old, was still there" + when);
      }
    }
    if (id == "start-leftovers") {
      if (stayed(round.deadTemporary)) {
        result.seen.push_back(round.deadTemporary + ", 120 s old, of a process that is gone, " +
                              "was still there" + when);
      }
      const std::vector<const Life*> live = livesOf(seen.timeline, round.liveTemporary);
      if (!live.empty() && gone(live.front()) && live.front()->went < round.judged) {
        result.seen.push_back(round.liveTemporary +
                              ", fresh, of a running process, was removed: a hook was writing it" +
                              when);
      }
    }
  }
  if (!started) {
    result.seen = {"the companion was not started with leftovers in the spool"};
    return result;
  }
  settle(result);
  return result;
}

Result claimByRename(const Observations& seen) {
  Result result = make("claim-by-rename");
  if (!eventsObservable(seen, result)) {
    return result;
  }
  int removed = 0;
  std::string example;
  for (const Life& life : seen.timeline.lives) {
    if (!life.name.starts_with("evt-")) {
      continue;
    }
    if (life.departure == Departure::removed) {
      ++removed;
      example = life.name;
    } else if (life.departure == Departure::present &&
               (life.name.ends_with("-zc-event-1.json") ||
                life.name.ends_with("-zc-event-2.json") || life.name.ends_with("-zc-burst.json"))) {
      // The trial's events had seconds to be taken; a later one may still
      // wait for a companion that looks less often.
      result.seen.push_back(life.name + " was never taken (still there at the end)");
    }
  }
  if (removed > 0) {
    result.seen.insert(result.seen.begin(), std::to_string(removed) +
                                                " event files were removed by their name (" +
                                                example + "; IN_DELETE, never IN_MOVED_FROM)");
  }
  settle(result);
  return result;
}

Result newestEvent(const Observations& seen) {
  Result result = make("newest-event");
  if (!eventsObservable(seen, result)) {
    return result;
  }
  for (const Life& life : seen.timeline.lives) {
    if (life.name.starts_with("evt-") && life.departure == Departure::removed && !life.opened) {
      result.seen.push_back(life.name + " was removed unread, " +
                            seconds(life.went - life.appeared) + " after it arrived");
    }
  }
  settle(result);
  return result;
}

Result trial(const Trial& trial, std::string_view id, std::string_view what, double wait) {
  Result result = make(id);
  if (!trial.run) {
    result.seen = {"the trial did not run"};
    return result;
  }
  if (!trial.detail.empty()) {
    result.seen = {"" + trial.detail};
    return result;
  }
  if (!trial.nextAnswered) {
    char waited[16];
    (void)std::snprintf(waited, sizeof waited, "%g", wait);
    result.seen.push_back("after " + std::string(what) + ", the next request was not answered " +
                          "within its wait of " + waited + " s");
  }
  if (!trial.alive) {
    result.seen.push_back("the companion had ended after " + std::string(what));
  }
  if (!result.seen.empty() && trial.held) {
    result.seen.push_back("it held the FIFO open until the checker opened it for writing");
  }
  settle(result);
  return result;
}

Result keepRequest(const Observations& seen) {
  Result result = make("keep-request");
  const HookRun* first = hookLabelled(seen, kTwins[0]);
  const HookRun* second = hookLabelled(seen, kTwins[1]);
  if (first == nullptr || second == nullptr) {
    result.seen = {"two requests with one id were not sent"};
    return result;
  }
  const Life* taken = requestOf(seen.timeline, *second);
  if (taken == nullptr) {
    result.seen = {"the second request's file was not seen"};
    return result;
  }
  if (taken->name == "req-zc-twin.json") {
    const Life* earlier = requestOf(seen.timeline, *first);
    std::string how = "the first request, req-zc-twin.json, was gone";
    if (earlier != nullptr && gone(earlier)) {
      how += ' ';
      how += seconds(earlier->went - earlier->appeared);
      how += " after it appeared";
    }
    result.seen.push_back(how + ", so the second request with its id took its name instead of " +
                          "req-zc-twin-2.json");
  }
  settle(result);
  return result;
}

Result oneStep(const Observations& seen) {
  Result result = make("one-step");
  if (!inotifyUsable(seen.timeline)) {
    result.seen = {inotifyAbsent(seen.timeline)};
    return result;
  }
  const std::vector<const Life*> placed = responses(seen);
  if (placed.empty()) {
    result.seen = {"no response appeared"};
    return result;
  }
  for (const Life* life : placed) {
    if (life->written) {
      result.seen.push_back(life->name + " was written after it appeared (" +
                            (life->arrival == Arrival::created ? "IN_CREATE" : "IN_MOVED_TO") +
                            ", then IN_MODIFY or IN_CLOSE_WRITE)");
    }
  }
  settle(result);
  return result;
}

Result responseFile(const Observations& seen, uid_t user) {
  Result result = make("response-file");
  const std::vector<const Life*> placed = responses(seen);
  if (placed.empty()) {
    result.seen = {"no response appeared"};
    return result;
  }
  for (const Life* life : placed) {
    if (life->mode == 0 && !life->regular) {
      continue;  // Gone before the checker could look at it.
    }
    std::string wrong;
    if (!life->regular) {
      wrong += ", not a regular file";
    }
    if (life->mode != 0600 && life->regular) {
      wrong += ", mode " + octal(life->mode) + " (not 0600)";
    }
    if (life->owner != user) {
      wrong += ", owned by user " + std::to_string(life->owner) + " (the hook's is " +
               std::to_string(user) + ")";
    }
    if (life->size > inputCap) {
      wrong += ", " + std::to_string(life->size) + " bytes (more than 1 MiB)";
    }
    if (!wrong.empty()) {
      result.seen.push_back(life->name + wrong.substr(1));
    }
  }
  settle(result);
  return result;
}

Result ownAnswer(const Observations& seen) {
  Result result = make("own-answer");
  if (!seen.twinsRun) {
    result.seen = {"requests with one id were not sent"};
    return result;
  }
  for (std::string_view label : kTwins) {
    const HookRun* hook = hookLabelled(seen, label);
    if (hook == nullptr) {
      continue;
    }
    if (!hook->answered) {
      result.seen.push_back("the " + std::string(label) + " was not answered");
      continue;
    }
    const Life* request = requestOf(seen.timeline, *hook);
    const Life* own =
        request == nullptr ? nullptr : firstAfter(seen, responseName(request->name), hook->started);
    if (request != nullptr && own == nullptr) {
      result.seen.push_back("the " + std::string(label) + " took " + request->name + ", but no " +
                            responseName(request->name) + " was placed after it came");
    }
  }
  // Any hook that relayed the bytes of a response placed before it started.
  for (const HookRun& hook : seen.hooks) {
    if (!hook.answered || hook.output.empty()) {
      continue;
    }
    for (const Life& life : seen.timeline.lives) {
      if (life.name.starts_with("res-") && life.appeared < hook.started && life.bytes &&
          *life.bytes == hook.output) {
        result.seen.push_back("the " + hook.label + " relayed " + life.name + " placed " +
                              seconds(hook.started - life.appeared) +
                              " before it started: another request's answer");
        break;
      }
    }
  }
  settle(result);
  return result;
}

Result graceCheck(const Observations& seen, double grace) {
  Result result = make("grace");
  bool measured = false;
  for (size_t i = 0; i < 2; ++i) {
    const HookRun* hook = hookLabelled(seen, kTwins[i]);
    const Life* request = hook == nullptr ? nullptr : requestOf(seen.timeline, *hook);
    const Life* response =
        request == nullptr ? nullptr : firstAfter(seen, responseName(request->name), hook->started);
    if (response == nullptr) {
      continue;
    }
    measured = true;
    const std::string& name = response->name;
    if (!gone(response)) {
      result.seen.push_back(name + " was never removed (the checker waited " +
                            seconds(3 * grace + 1) + ")");
    } else if (response->departure == Departure::replaced) {
      result.seen.push_back(name + " was never removed: a later answer replaced it " +
                            seconds(response->went - response->appeared) + " after it appeared");
    } else {
      const double kept = response->went - response->appeared;
      if (kept < 0.9 * grace - 0.05) {
        result.seen.push_back(name + " was removed " + seconds(kept) + " after it appeared, " +
                              "before the grace of " + seconds(grace));
      } else if (kept > 3 * grace + 1) {
        result.seen.push_back(name + " was removed only " + seconds(kept) + " after it appeared");
      }
    }
    if (gone(request) && (!gone(response) || request->departureOrder < response->departureOrder)) {
      result.seen.push_back(request->name + " was removed before its response " + name);
    }
  }
  if (!measured) {
    result.seen = {"no response to the requests with one id was seen"};
    return result;
  }
  settle(result);
  return result;
}

}  // namespace

std::vector<Result> judge(const Observations& seen, double grace, uid_t user) {
  std::vector<Result> results;
  for (const CheckInfo& check : catalogue()) {
    const std::string_view id = check.id;
    if (id.starts_with("start-")) {
      results.push_back(startUp(seen, id));
    } else if (id == "claim-by-rename") {
      results.push_back(claimByRename(seen));
    } else if (id == "newest-event") {
      results.push_back(newestEvent(seen));
    } else if (id == "any-bytes") {
      results.push_back(
          trial(seen.anyBytes, id, "a request and an event that are not JSON", seen.wait));
    } else if (id == "keep-request") {
      results.push_back(keepRequest(seen));
    } else if (id == "one-step") {
      results.push_back(oneStep(seen));
    } else if (id == "response-file") {
      results.push_back(responseFile(seen, user));
    } else if (id == "own-answer") {
      results.push_back(ownAnswer(seen));
    } else if (id == "grace") {
      results.push_back(graceCheck(seen, grace));
    } else if (id == "not-regular") {
      results.push_back(trial(seen.notRegular, id, "a FIFO named req-zc-fifo.json", seen.wait));
    }
  }
  return results;
}

}  // namespace zel::check
