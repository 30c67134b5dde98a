#include "companion-check/judge.h"

#include <gtest/gtest.h>

namespace zel::check {
namespace {

constexpr uid_t kUser = 1000;

Life life(std::string name, double appeared, Arrival arrival, Departure departure, double went,
          uint64_t order) {
  Life entry;
  entry.name = std::move(name);
  entry.appeared = appeared;
  entry.arrival = arrival;
  entry.departure = departure;
  entry.went = went;
  entry.arrivalOrder = order;
  entry.departureOrder = order + 1;
  entry.regular = true;
  entry.mode = 0600;
  entry.owner = kUser;
  return entry;
}

Observations inotifyRun() {
  Observations seen;
  seen.timeline.inotify = true;
  seen.wait = 4;
  return seen;
}

const Result& resultOf(const std::vector<Result>& results, std::string_view id) {
  for (const Result& result : results) {
    if (result.check->id == id) {
      return result;
    }
  }
  static const Result none;
  ADD_FAILURE() << "no result for " << id;
  return none;
}

// The three requests with one id, answered as a companion that keeps the
// rules answers them; each case below breaks it in one place.
Observations twins(double grace) {
  Observations seen = inotifyRun();
  seen.twinsRun = true;
  const char* labels[] = {"first request with id zc-twin", "second request with id zc-twin",
                          "third request with id zc-twin"};
  const char* requests[] = {"req-zc-twin.json", "req-zc-twin-2.json", "req-zc-twin.json"};
  const double starts[] = {1.0, 1.1, 3.0};
  for (int i = 0; i < 3; ++i) {
    HookRun hook;
    hook.label = labels[i];
    hook.permission = true;
    hook.payload = "payload " + std::to_string(i);
    hook.started = starts[i];
    hook.ended = starts[i] + 0.05;
    hook.finished = true;
    hook.answered = true;
    hook.output = "answer " + std::to_string(i);
    seen.hooks.push_back(hook);
    const uint64_t order = 10 * static_cast<uint64_t>(i + 1);
    Life request = life(requests[i], starts[i] + 0.01, Arrival::created, Departure::removed,
                        starts[i] + 0.03 + grace + 0.02, order + 5);
    request.bytes = hook.payload;
    Life response =
        life("res-" + std::string(requests[i]).substr(4), starts[i] + 0.03, Arrival::renamed,
             Departure::removed, starts[i] + 0.03 + grace + 0.01, order);
    response.bytes = hook.output;
    seen.timeline.lives.push_back(request);
    seen.timeline.lives.push_back(response);
  }
  return seen;
}

Life* find(Observations& seen, std::string_view name, size_t nth = 0) {
  for (Life& entry : seen.timeline.lives) {
    if (entry.name == name && nth-- == 0) {
      return &entry;
    }
  }
  return nullptr;
}

TEST(CompanionCheckJudge, TheRulesKeptPassEveryRequestAndResponseCheck) {
  const std::vector<Result> results = judge(twins(0.5), 0.5, kUser);
  for (std::string_view id : {"keep-request", "one-step", "response-file", "own-answer", "grace"}) {
    EXPECT_EQ(resultOf(results, id).verdict, Verdict::passed)
        << id << ": " << (resultOf(results, id).seen.empty() ? "" : resultOf(results, id).seen[0]);
  }
}

TEST(CompanionCheckJudge, EachBrokenRuleFailsItsCheck) {
  struct Case {
    std::string_view what;
    void (*breakIt)(Observations&);
    std::string_view fails;
    std::string_view seen;  // The start of its first line.
  };
  const Case cases[] = {
      {"written in place",
       [](Observations& seen) {
         find(seen, "res-zc-twin.json")->arrival = Arrival::created;
         find(seen, "res-zc-twin.json")->written = true;
       },
       "one-step", "res-zc-twin.json was written after it appeared (IN_CREATE"},
      {"0644", [](Observations& seen) { find(seen, "res-zc-twin-2.json")->mode = 0644; },
       "response-file", "res-zc-twin-2.json mode 0644 (not 0600)"},
      {"another owner", [](Observations& seen) { find(seen, "res-zc-twin-2.json")->owner = 0; },
       "response-file", "res-zc-twin-2.json owned by user 0"},
      {"the second request took the first one's name",
       [](Observations& seen) {
         find(seen, "req-zc-twin-2.json")->name = "req-zc-twin.json";
         find(seen, "res-zc-twin-2.json")->name = "res-zc-twin.json";
       },
       "keep-request", "the first request, req-zc-twin.json, was gone"},
      {"the third relayed the first answer",
       [](Observations& seen) { seen.hooks[2].output = "answer 0"; }, "own-answer",
       "the third request with id zc-twin relayed res-zc-twin.json placed 1.97 s before"},
      {"removed at once", [](Observations& seen) { find(seen, "res-zc-twin.json")->went = 1.05; },
       "grace", "res-zc-twin.json was removed 0.02 s after it appeared, before the grace"},
      {"never removed",
       [](Observations& seen) { find(seen, "res-zc-twin-2.json")->departure = Departure::present; },
       "grace", "res-zc-twin-2.json was never removed"},
      {"request first",
       [](Observations& seen) { find(seen, "req-zc-twin.json")->departureOrder = 1; }, "grace",
       "req-zc-twin.json was removed before its response res-zc-twin.json"},
  };
  for (const Case& test : cases) {
    Observations seen = twins(0.5);
    test.breakIt(seen);
    const std::vector<Result> results = judge(seen, 0.5, kUser);
    const Result& result = resultOf(results, test.fails);
    ASSERT_EQ(result.verdict, Verdict::failed) << test.what;
    ASSERT_FALSE(result.seen.empty());
    EXPECT_EQ(result.seen[0].substr(0, test.seen.size()), test.seen) << test.what;
  }
}

TEST(CompanionCheckJudge, WithoutInotifyHowAnEntryCameOrWentIsNotObserved) {
  for (const bool overflowed : {false, true}) {
    Observations seen = twins(0.5);
    seen.eventsRun = true;
    seen.timeline.inotify = overflowed;
    seen.timeline.overflowed = overflowed;
    find(seen, "res-zc-twin.json")->written = true;
    const std::vector<Result> results = judge(seen, 0.5, kUser);
    for (std::string_view id : {"one-step", "claim-by-rename", "newest-event"}) {
      EXPECT_EQ(resultOf(results, id).verdict, Verdict::notObserved) << id;
    }
    EXPECT_EQ(resultOf(results, "one-step").seen[0].substr(0, 15),
              overflowed ? "inotify lost ch" : "without inotify");
    // What listing sees is still judged.
    EXPECT_EQ(resultOf(results, "grace").verdict, Verdict::passed);
  }
}

TEST(CompanionCheckJudge, EventsMustBeClaimedByRenameAndNeverRemovedUnread) {
  struct Case {
    Departure departure;
    bool opened;
    Verdict claim;
    Verdict newest;
  };
  const Case cases[] = {
      {Departure::renamed, false, Verdict::passed, Verdict::passed},
      // Replaced by a newer event before the companion looked: rule 8 allows it.
      {Departure::replaced, false, Verdict::passed, Verdict::passed},
      {Departure::removed, true, Verdict::failed, Verdict::passed},
      {Departure::removed, false, Verdict::failed, Verdict::failed},
      {Departure::present, false, Verdict::failed, Verdict::passed},
  };
  for (const Case& test : cases) {
    Observations seen = inotifyRun();
    seen.eventsRun = true;
    seen.timeline.lives.push_back(
        life("evt-Burst-zc-burst.json", 1, Arrival::renamed, Departure::renamed, 1.1, 1));
    Life later = life("evt-Burst-zc-burst.json", 1.2, Arrival::renamed, test.departure, 1.3, 5);
    later.opened = test.opened;
    seen.timeline.lives.push_back(later);
    const std::vector<Result> results = judge(seen, 5, kUser);
    EXPECT_EQ(resultOf(results, "claim-by-rename").verdict, test.claim)
        << static_cast<int>(test.departure);
    EXPECT_EQ(resultOf(results, "newest-event").verdict, test.newest)
        << static_cast<int>(test.departure);
  }
}

TEST(CompanionCheckJudge, StartUpLeftoversMustGoAndALiveHooksFileStay) {
  Observations seen = inotifyRun();
  StartRound round;
  round.round = 1;
  round.strayResponse = "res-zc-stray-1.json";
  round.oldRequest = "req-zc-old-1.json";
  round.deadTemporary = ".zel-hook-4-0000dead.tmp";
  round.liveTemporary = ".zel-hook-5-0000f1e5.tmp";
  round.started = 1;
  round.judged = 2;
  seen.rounds.push_back(round);
  const auto place = [&](const std::string& name, Departure departure, double went) {
    seen.timeline.lives.push_back(life(name, 0.5, Arrival::created, departure, went, 1));
  };
  place(round.strayResponse, Departure::removed, 1.1);
  place(round.oldRequest, Departure::removed, 1.1);
  place(round.deadTemporary, Departure::removed, 1.1);
  place(round.liveTemporary, Departure::removed, 2.5);  // By the checker, after judging.
  std::vector<Result> results = judge(seen, 5, kUser);
  for (std::string_view id : {"start-stray-response", "start-old-request", "start-leftovers"}) {
    EXPECT_EQ(resultOf(results, id).verdict, Verdict::passed) << id;
  }

  find(seen, round.strayResponse)->departure = Departure::present;
  find(seen, round.liveTemporary)->went = 1.5;
  seen.timeline.lives.push_back(
      life("res-zc-old-1.json", 1.05, Arrival::renamed, Departure::removed, 1.6, 3));
  results = judge(seen, 5, kUser);
  EXPECT_EQ(resultOf(results, "start-stray-response").seen,
            std::vector<std::string>{"res-zc-stray-1.json, without its request, was still there "
                                     "(start 1, 1.00 s after it started)"});
  EXPECT_EQ(resultOf(results, "start-old-request").seen[0].substr(0, 53),
            "req-zc-old-1.json, 700 s old, was answered: res-zc-ol");
  EXPECT_EQ(resultOf(results, "start-leftovers").seen[0].substr(0, 62),
            ".zel-hook-5-0000f1e5.tmp, fresh, of a running process, was rem");
}

TEST(CompanionCheckJudge, TrialsFailWhenTheNextRequestGoesUnansweredOrTheCompanionEnds) {
  Observations seen = inotifyRun();
  seen.notRegular = {true, true, true, false, ""};
  seen.anyBytes = {true, true, false, false, ""};
  std::vector<Result> results = judge(seen, 5, kUser);
  EXPECT_EQ(resultOf(results, "not-regular").verdict, Verdict::passed);
  EXPECT_EQ(resultOf(results, "any-bytes").verdict, Verdict::failed);
  EXPECT_EQ(resultOf(results, "any-bytes").seen[0],
            "the companion had ended after a request and an event that are not JSON");
  seen.notRegular = {true, false, true, true, ""};
  results = judge(seen, 5, kUser);
  EXPECT_EQ(resultOf(results, "not-regular").seen,
            (std::vector<std::string>{"after a FIFO named req-zc-fifo.json, the next request was "
                                      "not answered within its wait of 4 s",
                                      "it held the FIFO open until the checker opened it for "
                                      "writing"}));
}

}  // namespace
}  // namespace zel::check
