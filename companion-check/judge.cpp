/*
 * Holds the table of checks and the judge of each one. A judge reads an Observations record (the
 * timeline of spool entry lives, the hooks that ran, the start rounds and the trial results) and
 * turns it into a Result. judge walks kChecks in rule order: a check whose trial was skipped
 * becomes notJudged, and any other check runs its judge with the grace and the hook's user. Most
 * judges make a Result with start, push one line for each thing seen against the rule, and settle
 * it. Order among changes comes from arrival and departure order numbers, which tell nothing when
 * they are equal.
 */
#include "companion-check/judge.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "companion-check/session.h"
#include "hook/relay/response.h"
#include "hook/spool/names.h"
#include "text/text.h"

namespace zel::check {

namespace {

// Two decimals: 0.4567 prints as "0.46 s".
std::string seconds(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

// %g drops trailing zeros: 4 prints as "4" and 0.5 as "0.5".
std::string number(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The response name that answers the request file `request`.
std::string responseTo(const std::string& request) {
  // The result is an empty name when `request` is not a request's name.
  return names::responseForRequest(request).value_or(std::string());
}

// The first life under `name` that arrived at `after` or later.
const Life* firstAfter(const Observations& seen, const std::string& name, double after) {
  // Lives are taken in the order livesOf gives them, and any that came before `after` are passed
  // over.
  for (const Life* life : livesOf(seen.timeline, name)) {
    if (life->appeared >= after) {
      return life;
    }
  }
  return nullptr;
}

// Null counts as not gone, and so does a life still present at the end.
bool gone(const Life* life) {
  return life != nullptr && life->departure != Departure::present;
}

// Gone, and not by the checker's own clearing before the restart.
bool goneByCompanion(const Life* life) {
  // A cleared life was removed by the checker itself, so it proves nothing about the companion.
  return gone(life) && life->departure != Departure::cleared;
}

// A Result starts as notObserved, so a judge that returns before settle reports its lines as not
// observed.
Result start(const CheckInfo& check) {
  Result result;
  result.check = &check;
  return result;
}

// Passed when nothing was seen against it, failed otherwise.
void settle(Result& result) {
  // The verdict rests only on whether seen is empty, so every line a judge pushes counts against
  // the companion.
  result.verdict = result.seen.empty() ? Verdict::passed : Verdict::failed;
}

// Failed on what was seen against it; else not observed on what could not
// be told; else passed.
void settle(Result& result, std::vector<std::string> unknown) {
  // Lines seen against the rule win: the unknowns are dropped as soon as anything failed.
  if (result.seen.empty() && !unknown.empty()) {
    result.seen = std::move(unknown);
    result.verdict = Verdict::notObserved;
    return;
  }
  settle(result);
}

// Gives one of two reasons: there is no inotify at all, or inotify lost changes when its queue
// overflowed.
std::string inotifyAbsent(const Timeline& timeline) {
  if (!timeline.inotify) {
    return "without inotify (macOS has none) the checker sees that an entry "
           "came or went, not how";
  }
  return "inotify lost changes (its queue overflowed)";
}

bool inotifyUsable(const Timeline& timeline) {
  // Order numbers are exact only with inotify and no overflow.
  return timeline.inotify && !timeline.overflowed;
}

// Whether change `a` came before change `b`: with inotify every change has
// its own place in the order; a listing gives the changes between two looks
// one place, in no order among them.
enum class Order { before, after, unknown };

// Equal numbers mean both changes fell between the same two looks, so neither is known to be
// first: 3 and 3 gives unknown, 3 and 4 gives before.
Order compare(uint64_t a, uint64_t b) {
  if (a == b) {
    return Order::unknown;
  }
  return a < b ? Order::before : Order::after;
}

// Names the stray responses the checker planted for its start rounds, which are not the
// companion's answers.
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
  // Takes the responses of every trial, not only those of the twins.
  std::vector<const Life*> found;
  for (const Life& life : seen.timeline.lives) {
    if (names::entryKind(life.name) == names::EntryKind::response &&
        !fixtureName(seen, life.name)) {
      found.push_back(&life);
    }
  }
  return found;
}

// Returns the first hook with the label, or null when no such hook ran.
const HookRun* hookLabelled(const Observations& seen, std::string_view label) {
  for (const HookRun& hook : seen.hooks) {
    if (hook.label == label) {
      return &hook;
    }
  }
  return nullptr;
}

// The labels of the three hooks of the twins trial, in the order they are sent; the judges find
// those runs by these labels.
constexpr std::string_view kTwins[] = {"first request with id zc-twin",
                                       "second request with id zc-twin",
                                       "third request with id zc-twin"};

// The request life under `request`'s name that was gone when `response`
// arrived, with none under that name in its place: the answer came after
// its request was removed (rule 12). Null otherwise.
const Life* answeredAfterRemoval(const Observations& seen, const Life& response) {
  // A name with no id answers no request.
  const std::optional<std::string_view> id = names::responseId(response.name);
  if (!id) {
    return nullptr;
  }
  const Life* removed = nullptr;
  // Looks at each request life that surely came before the response. One that is still there, or
  // whose going is not known to come before the response, clears the response. Otherwise the last
  // request life that surely went first is returned.
  for (const Life* request : livesOf(seen.timeline, names::requestFile(*id))) {
    if (compare(request->arrivalOrder, response.arrivalOrder) != Order::before) {
      continue;
    }
    if (!gone(request) ||
        compare(request->departureOrder, response.arrivalOrder) != Order::before) {
      return nullptr;  // There, or perhaps there, when the answer came.
    }
    removed = request;
  }
  return removed;
}

// "res-X.json appeared 0.02 s after req-X.json was removed (rule 12: ...)".
std::string lateAnswer(const Life& response, const Life& request) {
  // The gap is response.appeared minus request.went: a response at 10.30 after its request went at
  // 10.28 reads "0.02 s after".
  return response.name + " appeared " + seconds(response.appeared - request.went) + " after " +
         request.name + " was removed (rule 12: an answer only while its request is there)";
}

// How the companion's run went for start round `round`.
std::string when(const StartRound& round) {
  // Gives the time from the round's start to the moment its spool was judged.
  return " (start " + std::to_string(round.round) + ", " + seconds(round.judged - round.started) +
         " after it started)";
}

// A name never seen counts as stayed. So does one whose first life is still present, or went only
// after the round was judged. Later lives are not looked at.
bool stayed(const Observations& seen, const StartRound& round, const std::string& name) {
  const std::vector<const Life*> lives = livesOf(seen.timeline, name);
  return lives.empty() || !gone(lives.front()) || lives.front()->went > round.judged;
}

// Runs `each` for every start round that was judged; says so when none was.
template <typename Each>
Result startUp(const Observations& seen, const CheckInfo& check, Each each) {
  // A round with judged at 0 never reached a verdict and is skipped. If every round was skipped,
  // the result stays notObserved with a single line.
  Result result = start(check);
  bool started = false;
  for (const StartRound& round : seen.rounds) {
    if (round.judged == 0) {
      continue;
    }
    started = true;
    each(round, result.seen);
  }
  if (!started) {
    result.seen = {"the companion was not started with leftovers in the spool"};
    return result;
  }
  settle(result);
  return result;
}

Result judgeStrayResponse(const Observations& seen, const Context&, const CheckInfo& check) {
  return startUp(seen, check, [&](const StartRound& round, std::vector<std::string>& lines) {
    // Each judged round planted a response without its request, and it had to be gone by the time
    // the round was judged.
    if (stayed(seen, round, round.strayResponse)) {
      lines.push_back(round.strayResponse + ", without its request, was still there" + when(round));
    }
  });
}

Result judgeOldRequest(const Observations& seen, const Context&, const CheckInfo& check) {
  return startUp(seen, check, [&](const StartRound& round, std::vector<std::string>& lines) {
    const std::string answer = responseTo(round.oldRequest);
    // Any life under the answer's name, at any time, fails the check. Only when no answer appeared
    // does it matter whether the request stayed.
    const std::vector<const Life*> answers = livesOf(seen.timeline, answer);
    if (!answers.empty()) {
      std::string line =
          round.oldRequest + ", 700 s old, was answered: " + answer + " appeared" + when(round);
      // When the answer came after the request was gone, the rule 12 failure is added to the same
      // line.
      if (const Life* request = answeredAfterRemoval(seen, *answers.front())) {
        line += "; " + lateAnswer(*answers.front(), *request);
      }
      lines.push_back(line);
    } else if (stayed(seen, round, round.oldRequest)) {
      lines.push_back(round.oldRequest + ", 700 s old, was still there" + when(round));
    }
  });
}

Result judgeLeftovers(const Observations& seen, const Context&, const CheckInfo& check) {
  return startUp(seen, check, [&](const StartRound& round, std::vector<std::string>& lines) {
    // There are two leftovers each round: the dead one must be gone by the time of judging, and
    // the live one must not have gone before then.
    if (stayed(seen, round, round.deadTemporary)) {
      lines.push_back(round.deadTemporary + ", 120 s old, of a process that is gone, " +
                      "was still there" + when(round));
    }
    const std::vector<const Life*> live = livesOf(seen.timeline, round.liveTemporary);
    // Only the live file's first life counts, and only a removal before the round was judged.
    if (!live.empty() && gone(live.front()) && live.front()->went < round.judged) {
      lines.push_back(round.liveTemporary +
                      ", fresh, of a running process, was removed: a hook was writing it" +
                      when(round));
    }
  });
}

Result judgeOwnLeftovers(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  // Without a leftover the crash trial planted none, and its noLeftover reason is reported as not
  // observed.
  if (seen.crash.leftover.empty()) {
    result.seen = {seen.crash.noLeftover};
    return result;
  }
  // The restart is the last round and needs a round before it; an unjudged restart leaves the
  // check not observed.
  const StartRound* restart = seen.rounds.size() > 1 ? &seen.rounds.back() : nullptr;
  if (restart == nullptr || restart->judged == 0) {
    result.seen = {"the companion did not answer after its restart"};
    return result;
  }
  // The session decides leftoverGone, and this judge only reports it.
  if (!seen.crash.leftoverGone) {
    result.seen.push_back(seen.crash.leftover +
                          ", half written, as kill -9 leaves the private file an answer is "
                          "renamed from, backdated 120 s, was still there" +
                          when(*restart));
  }
  settle(result);
  return result;
}

// Returns whether the events the checker published can be judged from how
// their names came and went; otherwise puts why not in `result`.
bool eventsObservable(const Observations& seen, Result& result) {
  // Both event judges need inotify without overflow, because a listing cannot tell a rename from a
  // removal.
  if (!inotifyUsable(seen.timeline)) {
    result.seen = {inotifyAbsent(seen.timeline)};
    return false;
  }
  return true;
}

Result judgeClaimByRename(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  if (!eventsObservable(seen, result)) {
    return result;
  }
  // Counts the event lives removed in place and keeps the last such name as the example. No other
  // kind of departure is counted.
  int removed = 0;
  std::string example;
  for (const Life& life : seen.timeline.lives) {
    if (names::entryKind(life.name) != names::EntryKind::event) {
      continue;
    }
    if (life.departure == Departure::removed) {
      ++removed;
      example = life.name;
    } else if (life.departure == Departure::present &&
               (life.name == names::eventFile("Stop", "zc-event-1") ||
                life.name == names::eventFile("Notification", "zc-event-2") ||
                life.name == names::eventFile("Burst", "zc-burst"))) {
      // The trial's events had seconds to be taken; a later one may still
      // wait for a companion that looks less often.
      result.seen.push_back(life.name + " was never taken (still there at the end)");
    }
  }
  if (removed > 0) {
    // The count line goes first, ahead of the events that were never taken.
    result.seen.insert(result.seen.begin(), std::to_string(removed) +
                                                " event files were removed by their name (" +
                                                example + "; IN_DELETE, never IN_MOVED_FROM)");
  }
  settle(result);
  return result;
}

Result judgeNewestEvent(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  if (!eventsObservable(seen, result)) {
    return result;
  }
  for (const Life& life : seen.timeline.lives) {
    // An event removed without ever being opened fails, whatever its name.
    if (names::entryKind(life.name) == names::EntryKind::event &&
        life.departure == Departure::removed && !life.opened) {
      result.seen.push_back(life.name + " was removed unread, " +
                            seconds(life.went - life.appeared) + " after it arrived");
    }
  }
  settle(result);
  return result;
}

Result probe(const Observations& seen, const Probe& trial, const CheckInfo& check,
             std::string_view what) {
  Result result = start(check);
  // When the trial's own detail is set, it says why the trial could not be judged and is the only
  // line.
  if (!trial.detail.empty()) {
    result.seen = {trial.detail};
    return result;
  }
  if (!trial.nextAnswered) {
    result.seen.push_back("after " + std::string(what) + ", the next request was not answered " +
                          "within its wait of " + number(seen.wait) + " s");
  }
  if (!trial.alive) {
    std::string line = "the companion had ended after " + std::string(what);
    if (!seen.companionEnded.empty()) {
      line += " (" + seen.companionEnded + ")";
    }
    result.seen.push_back(line);
  }
  // The note about the FIFO is added only to explain a failure, never on its own.
  if (!result.seen.empty() && trial.held) {
    result.seen.push_back("it held the FIFO open until the checker opened it for writing");
  }
  settle(result);
  return result;
}

Result judgeAnyBytes(const Observations& seen, const Context&, const CheckInfo& check) {
  return probe(seen, seen.anyBytes, check, "a request and an event that are not JSON");
}

Result judgeNotRegular(const Observations& seen, const Context&, const CheckInfo& check) {
  // The FIFO is named as the request file of the id zc-fifo.
  return probe(seen, seen.notRegular, check, "a FIFO named " + names::requestFile("zc-fifo"));
}

Result judgeKeepRequest(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  const HookRun* first = hookLabelled(seen, kTwins[0]);
  const HookRun* second = hookLabelled(seen, kTwins[1]);
  // Both of the first two twins must have run.
  if (first == nullptr || second == nullptr) {
    result.seen = {"two requests with one id were not sent"};
    return result;
  }
  const Life* taken = requestOf(seen.timeline, *second);
  if (taken == nullptr) {
    result.seen = {"the second request's file was not seen"};
    return result;
  }
  // The second request should have taken the retry id's name while the first was kept. Finding it
  // under the first name means the first request was already gone.
  if (taken->name == names::requestFile("zc-twin")) {
    const Life* earlier = requestOf(seen.timeline, *first);
    std::string how = "the first request, " + taken->name + ", was gone";
    // The time it lasted is added only when the first request's life was seen and had gone.
    if (earlier != nullptr && gone(earlier)) {
      how += ' ';
      how += seconds(earlier->went - earlier->appeared);
      how += " after it appeared";
    }
    result.seen.push_back(how + ", so the second request with its id took its name instead of " +
                          names::requestFile(names::retryId("zc-twin")));
  }
  settle(result);
  return result;
}

Result judgeOneStep(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  // Without exact order the checker cannot tell a write after the name appeared from a write
  // before a rename.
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
    // The written flag marks a life that was written to after it appeared under its name.
    if (life->written) {
      result.seen.push_back(life->name + " was written after it appeared (" +
                            (life->arrival == Arrival::created ? "IN_CREATE" : "IN_MOVED_TO") +
                            ", then IN_MODIFY or IN_CLOSE_WRITE)");
    }
  }
  settle(result);
  return result;
}

Result judgeResponseFile(const Observations& seen, const Context& context, const CheckInfo& check) {
  Result result = start(check);
  const std::vector<const Life*> placed = responses(seen);
  if (placed.empty()) {
    result.seen = {"no response appeared"};
    return result;
  }
  for (const Life* life : placed) {
    // A life with mode 0 that is not regular was never looked at, and it is skipped rather than
    // failed.
    if (life->mode == 0 && !life->regular) {
      continue;  // Gone before the checker could look at it.
    }
    std::string wrong;
    if (!life->regular) {
      wrong += ", not a regular file";
    }
    // Mode is judged only on regular files, since a file that is not regular already fails.
    if (life->mode != 0600 && life->regular) {
      wrong += ", mode " + text::octal(life->mode) + " (not 0600)";
    }
    if (life->owner != context.user) {
      wrong += ", owned by user " + std::to_string(life->owner) + " (the hook's is " +
               std::to_string(context.user) + ")";
    }
    if (life->size > responseCap) {
      wrong += ", " + std::to_string(life->size) + " bytes (more than 1 MiB)";
    }
    if (!wrong.empty()) {
      // substr(1) drops the leading comma, so the line reads as the name followed by " mode 0644
      // (not 0600)".
      result.seen.push_back(life->name + wrong.substr(1));
    }
  }
  settle(result);
  return result;
}

// The response a hook that waited for `request` relayed, told from the
// timeline: which lives held its response name while it waited. Adds what
// is wrong to `wrong`, what cannot be told to `unknown`.
void judgeRelay(const Observations& seen, const HookRun& hook, const Life& request,
                std::vector<std::string>& wrong, std::vector<std::string>& unknown) {
  const std::string name = responseTo(request.name);
  std::vector<const Life*> earlier;  // There, or perhaps there, when the request came.
  bool own = false;                  // One placed after the request came, before the hook ended.
  for (const Life* life : livesOf(seen.timeline, name)) {
    // A life that appeared after the hook ended could not have been relayed.
    if (life->appeared > hook.ended) {
      continue;
    }
    // A life that came after the request is the hook's own answer. Every other life was there, or
    // may have been there, when the request came, unless it surely went before it.
    const Order arrived = compare(life->arrivalOrder, request.arrivalOrder);
    if (arrived == Order::after) {
      own = true;
      continue;
    }
    const bool goneBefore =
        gone(life) && compare(life->departureOrder, request.arrivalOrder) == Order::before;
    if (!goneBefore) {
      earlier.push_back(life);
    }
  }
  // If the hook relayed an answer but no life under the name was seen, the result is unknown
  // rather than failed.
  if (earlier.empty()) {
    if (!own) {
      unknown.push_back("the " + hook.label + " relayed an answer, but no " + name +
                        " was seen while it waited");
    }
    return;
  }
  const Life& stale = *earlier.front();
  // Without exact order, a life that arrived between the same two looks as the request may have
  // been placed after it.
  if (!inotifyUsable(seen.timeline) ||
      compare(stale.arrivalOrder, request.arrivalOrder) == Order::unknown) {
    unknown.push_back("whether " + name + " was placed before or after " + request.name +
                      " came cannot be told (" + inotifyAbsent(seen.timeline) + ")");
    return;
  }
  std::string line = "the " + hook.label + " found " + name + ", placed " +
                     seconds(request.appeared - stale.appeared) + " before " + request.name +
                     " came, still there: ";
  // Three causes are tried in order: an answer that came after its request was removed, the answer
  // to an earlier request under the same name left behind, and an answer placed before its
  // request.
  if (const Life* answered = answeredAfterRemoval(seen, stale)) {
    line += lateAnswer(stale, *answered);
  } else if (livesOf(seen.timeline, request.name).front() != &request) {
    line += "the answer to an earlier request, left behind";
  } else {
    line += "an answer placed before its request (rule 12)";
  }
  if (own) {
    line += "; its own answer came after it";
  }
  wrong.push_back(line);
}

// Names a response that answers the `-2` request `request` under the first
// request's name, placed while `hook` waited; empty when there is none.
std::string misplaced(const Observations& seen, const HookRun& hook, const Life& request) {
  const std::optional<std::string_view> id = names::requestId(request.name);
  // The suffix of a retry id is retryId of the empty id. Stripping it from the id of zc-twin's
  // retry gives back zc-twin.
  const std::string retry = names::retryId("");
  if (!id || !id->ends_with(retry)) {
    return {};
  }
  const std::string first = names::responseFile(id->substr(0, id->size() - retry.size()));
  for (const Life* life : livesOf(seen.timeline, first)) {
    if (life->appeared >= request.appeared && life->appeared <= hook.ended) {
      return "; " + first + " was placed " + seconds(life->appeared - request.appeared) +
             " after it came: its answer under the first request's name";
    }
  }
  return {};
}

Result judgeOwnAnswer(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  std::vector<std::string> unknown;
  // Only the first twin is required; missing later twins are skipped below.
  if (hookLabelled(seen, kTwins[0]) == nullptr) {
    result.seen = {"requests with one id were not sent"};
    return result;
  }
  for (std::string_view label : kTwins) {
    const HookRun* hook = hookLabelled(seen, label);
    // A hook whose request was seen but which got no answer fails: nothing was placed under its
    // request's response name.
    if (hook == nullptr || hook->answered) {
      continue;
    }
    const Life* request = requestOf(seen.timeline, *hook);
    if (request == nullptr) {
      continue;  // Nothing was published: a trial that did not happen.
    }
    result.seen.push_back("the " + std::string(label) + " took " + request->name + ", but no " +
                          responseTo(request->name) + " was placed while it waited" +
                          misplaced(seen, *hook, *request));
  }
  // Every hook that relayed an answer relayed the one placed for it.
  for (const HookRun& hook : seen.hooks) {
    // Only permission hooks that relayed a non-empty answer are checked against the timeline.
    if (!hook.permission || !hook.answered || hook.output.empty()) {
      continue;
    }
    if (const Life* request = requestOf(seen.timeline, hook)) {
      judgeRelay(seen, hook, *request, result.seen, unknown);
    }
  }
  // No answer placed after its request was removed.
  for (const Life* response : responses(seen)) {
    if (const Life* request = answeredAfterRemoval(seen, *response)) {
      const std::string line = lateAnswer(*response, *request);
      // A late answer that judgeRelay has already reported is not repeated.
      if (std::find(result.seen.begin(), result.seen.end(), line) == result.seen.end()) {
        result.seen.push_back(line);
      }
    }
  }
  // Unknowns count only when nothing failed.
  settle(result, std::move(unknown));
  return result;
}

Result judgeGrace(const Observations& seen, const Context& context, const CheckInfo& check) {
  Result result = start(check);
  const double grace = context.grace;
  bool measured = false;
  // Only the first two twins are timed.
  for (size_t i = 0; i < 2; ++i) {
    const HookRun* hook = hookLabelled(seen, kTwins[i]);
    const Life* request = hook == nullptr ? nullptr : requestOf(seen.timeline, *hook);
    // The response must have appeared once the hook started, so an earlier life under the name is
    // not taken for it.
    const Life* response =
        request == nullptr ? nullptr : firstAfter(seen, responseTo(request->name), hook->started);
    if (response == nullptr) {
      continue;
    }
    measured = true;
    const std::string& name = response->name;
    if (!goneByCompanion(response)) {
      // The checker waits 3 times the grace plus 1 s: with the default 5 s grace, that is 16 s.
      result.seen.push_back(name + " was never removed (the checker waited " +
                            seconds(3 * grace + 1) + ")");
    } else if (response->departure == Departure::replaced) {
      result.seen.push_back(name + " was never removed: a later answer replaced it " +
                            seconds(response->went - response->appeared) + " after it appeared");
    } else {
      const double kept = response->went - response->appeared;
      // With a 5 s grace, a response kept under 4.45 s is early and one kept over 16 s is late.
      if (kept < 0.9 * grace - 0.05) {
        result.seen.push_back(name + " was removed " + seconds(kept) + " after it appeared, " +
                              "before the grace of " + seconds(grace));
      } else if (kept > 3 * grace + 1) {
        result.seen.push_back(name + " was removed only " + seconds(kept) + " after it appeared");
      }
    }
    // The request must go after its response. A request removed while its response stays fails,
    // and so does one that went first by order number. Equal order numbers do not fail.
    if (goneByCompanion(request) &&
        (!goneByCompanion(response) || request->departureOrder < response->departureOrder)) {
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

Result judgeOneCompanion(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  const LockTrial& lock = seen.lock;
  // A second copy that ended, or that touched nothing, passes. touched lists what it did once the
  // first copy was stopped.
  if (lock.ended || lock.touched.empty()) {
    settle(result);
    return result;
  }
  std::string what;
  for (const std::string& touched : lock.touched) {
    what += (what.empty() ? "" : " and ") + touched;
  }
  result.seen.push_back("a second copy, started while the first ran, still ran " +
                        seconds(lock.patience) + " later; with the first stopped, it " + what);
  settle(result);
  return result;
}

Result judgePrivateSpool(const Observations& seen, const Context& context, const CheckInfo& check) {
  Result result = start(check);
  const FreshSpool& fresh = seen.fresh;
  // A spool that was never made fails outright, citing either the wait or how the companion ended.
  if (!fresh.created) {
    result.seen = {fresh.ended.empty()
                       ? "started where the spool did not exist, it made none within " +
                             number(seen.wait) + " s"
                       : "started where the spool did not exist, it ended (" + fresh.ended +
                             ") without making one"};
    settle(result);
    return result;
  }
  std::string wrong;
  if (!fresh.directory) {
    wrong += ", not a directory";
  }
  if (fresh.owner != context.user) {
    wrong += ", owned by user " + std::to_string(fresh.owner) + " (the hook's is " +
             std::to_string(context.user) + ")";
  }
  // The mode is judged only when the spool is a directory.
  if (fresh.directory && fresh.mode != 0700) {
    wrong += ", mode " + text::octal(fresh.mode) + " (not 0700)";
  }
  if (!wrong.empty()) {
    result.seen.push_back("the spool it made" + wrong);
  }
  settle(result);
  return result;
}

Result judgeAfterCrash(const Observations& seen, const Context&, const CheckInfo& check) {
  Result result = start(check);
  // crash.hook is an index into hooks; a value past the end means no request was left waiting.
  if (seen.crash.hook >= seen.hooks.size()) {
    result.seen = {"no request waited through the crash"};
    return result;
  }
  const HookRun& hook = seen.hooks[seen.crash.hook];
  const Life* request = requestOf(seen.timeline, hook);
  if (request == nullptr) {
    result.seen = {"the request meant to wait through the crash was not seen"};
    return result;
  }
  // Either answered or responded counts as an answer.
  if (!hook.answered && !hook.responded) {
    result.seen.push_back(request->name + ", waiting when the companion was " +
                          (seen.crash.killed ? "killed (kill -9)" : "restarted") +
                          ", was not answered within its wait of " + number(seen.wait) +
                          " s after the restart");
  }
  settle(result);
  return result;
}

// The table expands ZEL_CHECKS in the same order as Check, so each Check's value is its row's
// index.
constexpr std::array kChecks = {
#define ZEL_CHECK_INFO(name, id, rule, trial, judge, title, reason) \
  CheckInfo{Check::name, id, rule, Trial::trial, judge, title, reason},
    ZEL_CHECKS(ZEL_CHECK_INFO)
#undef ZEL_CHECK_INFO
};

}  // namespace

std::span<const CheckInfo> catalogue() {
  return kChecks;
}

const CheckInfo& checkInfo(Check check) {
  // Indexing by the enum's value works because Check and kChecks come from one expansion in one
  // order.
  return kChecks[static_cast<size_t>(check)];
}

std::string_view trialName(Trial trial) {
  switch (trial) {
    case Trial::freshSpool:
      return "the start where no spool exists";
    case Trial::startUp:
      return "the first start, with leftovers";
    case Trial::lock:
      return "the second copy";
    case Trial::events:
      return "the events";
    case Trial::twins:
      return "the requests with one id";
    case Trial::anyBytes:
      return "the payloads that are not JSON";
    case Trial::notRegular:
      return "the FIFO named like a request";
    case Trial::crash:
      // crash falls through to the return after the switch, so every trial gets a name.
      break;
  }
  return "the restart after kill -9";
}

// Each comma-separated item is compared whole: "12,13" judges 12 and 13, never 1.
bool judgesRule(const CheckInfo& info, int rule) {
  std::string_view rules = info.rule;
  while (!rules.empty()) {
    const size_t comma = rules.find(',');
    if (rules.substr(0, comma) == std::to_string(rule)) {
      return true;
    }
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
  }
  return false;
}

// With the rows as listed, this gives 7 and 15.
std::vector<int> rulesNoCheckJudges() {
  std::vector<int> rules;
  for (int rule = 1; rule <= kRules; ++rule) {
    if (std::none_of(kChecks.begin(), kChecks.end(),
                     [&](const CheckInfo& info) { return judgesRule(info, rule); })) {
      rules.push_back(rule);
    }
  }
  return rules;
}

// Each check whose trial was skipped gets notJudged with the skip reason; every other check runs
// its own judge. Results come in table order.
std::vector<Result> judge(const Observations& seen, double grace, uid_t user) {
  const Context context{grace, user};
  std::vector<Result> results;
  for (const CheckInfo& check : kChecks) {
    const TrialRun& trial = trialRun(seen, check.trial);
    if (!trial.skipped.empty()) {
      Result result;
      result.check = &check;
      result.verdict = Verdict::notJudged;
      result.seen = {trial.skipped};
      results.push_back(std::move(result));
      continue;
    }
    results.push_back(check.judge(seen, context, check));
  }
  return results;
}

std::vector<std::string> trialsNotDone(const Observations& seen,
                                       const std::vector<Result>& results) {
  std::vector<std::string> lines;
  // Each skipped trial is reported once, even though several checks share it.
  std::array<bool, kTrials> reported{};
  for (const Result& result : results) {
    const Trial trial = result.check->trial;
    const TrialRun& run = trialRun(seen, trial);
    if (!run.skipped.empty() && !reported[static_cast<size_t>(trial)]) {
      reported[static_cast<size_t>(trial)] = true;
      lines.push_back(std::string(trialName(trial)) + ": " + run.skipped);
    }
  }
  for (const HookRun& hook : seen.hooks) {
    // A permission hook that finished with no request file seen is reported, and answered tells
    // whether it ended at once.
    if (hook.permission && hook.finished && requestOf(seen.timeline, hook) == nullptr) {
      lines.push_back("the " + hook.label + ": no request file of it was seen (" +
                      (hook.answered ? "its hook ended at once: the names it could take were "
                                       "held"
                                     : "none was published, or it went unseen") +
                      ")");
    }
  }
  return lines;
}

}  // namespace zel::check
