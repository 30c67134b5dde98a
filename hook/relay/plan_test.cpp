/*
 * Tests nextStep by driving it to a stop against fixed spool facts and comparing the recorded
 * steps with the expected ones. follow plays the part of the hook: it answers each step from
 * Facts, writes the answer into Progress and records a short text per step. Each case therefore
 * states the whole order, from the first step to the stop's reason.
 */
#include "hook/relay/plan.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace zel {
namespace {

// A spool as the steps find it: each step is answered from these facts.
struct Facts {
  // The defaults describe the usual run: a spool, a request that needs an answer, room under the
  // quota, the id t1 and a first publication that succeeds. Each case overrides only what it
  // tests.
  bool spool = true;
  bool passesThrough = false;
  bool overQuota = false;
  std::optional<std::string> id = "t1";
  // One outcome is taken from the front for each publish step, so a case lists at least as many
  // outcomes as the publications it expects.
  std::deque<WriteOutcome> outcomes = {WriteOutcome::written};
};

// Follows nextStep against `facts` and returns each step as text, the
// stop's reason last.
std::vector<std::string> follow(Verb verb, std::string_view payload, Facts facts) {
  Invocation invocation;
  invocation.verb = verb;
  // Events are published under Stop, so event steps read as evt-Stop-<id>.json.
  invocation.eventName = "Stop";
  Progress progress;
  std::vector<std::string> seen;
  // The guard bounds the loop at 20 steps, far more than the 8 entries of the longest case, so a
  // plan that never stops fails the test instead of looping.
  for (int guard = 0; guard < 20; ++guard) {
    const Step step = nextStep(invocation, payload, progress);
    switch (step.action) {
      case Action::findSpool:
        seen.push_back("spool");
        progress.spoolSought = true;
        if (facts.spool) {
          // nextStep only checks whether a directory is present, so any path will do.
          progress.directory = "/s";
        }
        break;
      case Action::triage:
        seen.push_back("triage");
        progress.passesThrough = facts.passesThrough;
        break;
      case Action::countQuota:
        seen.push_back("quota");
        progress.overQuota = facts.overQuota;
        break;
      case Action::dropAndCount:
        seen.push_back("drop");
        progress.dropped = true;
        break;
      case Action::takeId:
        seen.push_back("id");
        progress.idTaken = true;
        progress.id = facts.id;
        break;
      case Action::publish:
        // The prefix tells an exclusive publication (requests) from one that replaces a file
        // (events).
        seen.push_back(std::string(step.exclusive ? "link " : "rename ") + step.name);
        progress.outcomes.push_back(facts.outcomes.front());
        facts.outcomes.pop_front();
        break;
      case Action::await:
        seen.push_back("await " + step.id);
        progress.awaited = true;
        break;
      case Action::stop:
        // The stop is recorded as End's numeric value, which stop() builds the same way for the
        // expected lists.
        seen.push_back("stop " + std::to_string(static_cast<int>(step.end)));
        return seen;
    }
  }
  // Reached only when no stop came within 20 steps.
  ADD_FAILURE() << "no stop";
  return seen;
}

std::string stop(End end) {
  return "stop " + std::to_string(static_cast<int>(end));
}

// Events and requests go through one order: spool, triage (requests only),
// quota, id, name, publication, wait.
TEST(NextStep, OneOrderForEventsAndRequests) {
  using enum WriteOutcome;
  const std::string evt = "rename evt-Stop-t1.json";
  // A pass-through request is expected under passThroughEventName, not under the invocation's
  // Stop.
  const std::string pass = "rename evt-PreToolUse-t1.json";
  // Each case gives a label shown on failure, the verb and payload, the facts that differ from the
  // defaults, and the full expected step list.
  const struct {
    const char* what;
    Verb verb;
    std::string_view payload;
    Facts facts;
    std::vector<std::string> steps;
  } cases[] = {
      {"no verb", Verb::none, "{}", {}, {stop(End::noVerb)}},
      {"event", Verb::event, "{}", {}, {"spool", "quota", "id", evt, stop(End::published)}},
      {"an empty event is published",
       Verb::event,
       "",
       {},
       {"spool", "quota", "id", evt, stop(End::published)}},
      {"event without spool", Verb::event, "{}", {.spool = false}, {"spool", stop(End::noSpool)}},
      {"event over the quota draws no id",
       Verb::event,
       "{}",
       {.overQuota = true},
       {"spool", "quota", "drop", stop(End::dropped)}},
      {"event without id",
       Verb::event,
       "{}",
       {.id = std::nullopt},
       {"spool", "quota", "id", stop(End::noId)}},
      {"event that fails",
       Verb::event,
       "{}",
       {.outcomes = {failed}},
       {"spool", "quota", "id", evt, stop(End::publishFailed)}},
      {"empty request looks for no spool", Verb::permission, "", {}, {stop(End::requestEmpty)}},
      {"request without spool",
       Verb::permission,
       "{}",
       {.spool = false},
       {"spool", stop(End::noSpool)}},
      {"request",
       Verb::permission,
       "{}",
       {},
       {"spool", "triage", "quota", "id", "link req-t1.json", "await t1", stop(End::awaited)}},
      {"pass-through",
       Verb::permission,
       "{}",
       {.passesThrough = true},
       {"spool", "triage", "quota", "id", pass, stop(End::published)}},
      {"request over the quota",
       Verb::permission,
       "{}",
       {.overQuota = true},
       {"spool", "triage", "quota", "drop", stop(End::dropped)}},
      {"first name taken",
       Verb::permission,
       "{}",
       {.outcomes = {exists, written}},
       {"spool", "triage", "quota", "id", "link req-t1.json", "link req-t1-2.json", "await t1-2",
        stop(End::awaited)}},
      {"both names taken",
       Verb::permission,
       "{}",
       {.outcomes = {exists, exists}},
       {"spool", "triage", "quota", "id", "link req-t1.json", "link req-t1-2.json",
        stop(End::namesTaken)}},
      {"request that fails is not retried",
       Verb::permission,
       "{}",
       {.outcomes = {failed}},
       {"spool", "triage", "quota", "id", "link req-t1.json", stop(End::publishFailed)}},
  };
  // Each case starts from a fresh Progress, so cases do not affect one another.
  for (const auto& c : cases) {
    EXPECT_EQ(follow(c.verb, c.payload, c.facts), c.steps) << c.what;
  }
}

}  // namespace
}  // namespace zel
