/*
 * Tests for judge and trialsNotDone, built from hand-made Observations rather than a live
 * companion. Each test builds what a run saw through inotifyRun and, for request checks, twins,
 * which describes a companion that keeps the rules. It then breaks one thing, calls judge and
 * looks up the verdict and the first seen line of one check by id through resultOf. Times are
 * seconds and orders are the sequence of changes, so the expected messages can be traced from the
 * numbers set here.
 */
#include "companion-check/judge.h"

#include <gtest/gtest.h>

#include "companion-check/report.h"
#include "companion-check/session.h"

namespace zel::check {
namespace {

// The uid every helper-built entry is owned by; judge is given the same uid, so owner mismatches
// only come from a case that sets another owner.
constexpr uid_t kUser = 1000;

// Builds a spool entry that passes the file checks by default (regular, mode 0600, owned by
// kUser), so a case only needs to change the field it breaks; appeared and went are times, arrived
// and departed are change orders.
Life life(std::string name, double appeared, Arrival arrival, Departure departure, double went,
          uint64_t arrived, uint64_t departed) {
  Life entry;
  entry.name = std::move(name);
  entry.appeared = appeared;
  entry.arrival = arrival;
  entry.departure = departure;
  entry.went = went;
  entry.arrivalOrder = arrived;
  entry.departureOrder = departed;
  entry.regular = true;
  entry.mode = 0600;
  entry.owner = kUser;
  return entry;
}

// The base run: inotify on, so how entries came and went is judged, and a wait of 4 s that shows
// up in messages as "within its wait of 4 s"; the lock and fresh-spool fields are set to values
// that the lock and spool cases change one at a time.
Observations inotifyRun() {
  Observations seen;
  seen.timeline.inotify = true;
  seen.wait = 4;
  seen.lock.ended = true;
  seen.fresh = {true, true, kUser, 0700, ""};
  return seen;
}

// Finds a check's result by id; on a missing id it records a non-fatal failure and returns a
// default Result so the test can keep going.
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
// rules answers them, in the order of changes inotify reports: request,
// response, then after the grace the response's removal and the request's.
// Each case below breaks it in one place.
Observations twins(double grace) {
  // With grace 0.5 the first pair runs as request appears at 1.01, response at 1.03, response
  // removed at 1.54, request removed at 1.55.
  Observations seen = inotifyRun();
  const char* labels[] = {"first request with id zc-twin", "second request with id zc-twin",
                          "third request with id zc-twin"};
  // The third request reuses the first one's name, which is what lets later cases leave the first
  // response in place when the third request comes.
  const char* requests[] = {"req-zc-twin.json", "req-zc-twin-2.json", "req-zc-twin.json"};
  const double starts[] = {1.0, 1.1, 3.0};
  // Per request: request arrival, response arrival, response departure, request departure. The
  // second pair arrives (20, 21) before the first is removed (30, 31), so two requests with one id
  // are pending at once.
  const uint64_t orders[][4] = {{10, 11, 30, 31}, {20, 21, 32, 33}, {40, 41, 50, 51}};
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
    const uint64_t* order = orders[i];
    Life request = life(requests[i], starts[i] + 0.01, Arrival::created, Departure::removed,
                        starts[i] + 0.03 + grace + 0.02, order[0], order[3]);
    request.bytes = hook.payload;
    Life response =
        life("res-" + std::string(requests[i]).substr(4), starts[i] + 0.03, Arrival::renamed,
             Departure::removed, starts[i] + 0.03 + grace + 0.01, order[1], order[2]);
    response.bytes = hook.output;
    seen.timeline.lives.push_back(request);
    seen.timeline.lives.push_back(response);
  }
  return seen;
}

// Returns the nth entry (from 0) with that name in timeline order, or null; nth counts down only
// on matching names, so find(seen, "req-zc-twin.json", 1) is the third request, not the first.
Life* find(Observations& seen, std::string_view name, size_t nth = 0) {
  for (Life& entry : seen.timeline.lives) {
    if (entry.name == name && nth-- == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Empty string when a result has no seen lines, so expectations on passing checks can compare with
// "".
std::string firstSeen(const Result& result) {
  return result.seen.empty() ? "" : result.seen[0];
}

// The unbroken twins must pass all five checks; any failure prints the check's first seen line.
TEST(CompanionCheckJudge, TheRulesKeptPassEveryRequestAndResponseCheck) {
  const std::vector<Result> results = judge(twins(0.5), 0.5, kUser);
  for (std::string_view id : {"keep-request", "one-step", "response-file", "own-answer", "grace"}) {
    EXPECT_EQ(resultOf(results, id).verdict, Verdict::passed)
        << id << ": " << firstSeen(resultOf(results, id));
  }
}

// What a companion answers when the person says yes: the same bytes every
// time. Which file each hook read is told by when it appeared, not by its
// bytes.
TEST(CompanionCheckJudge, IdenticalAnswersToEveryRequestAreEachRequestsOwn) {
  // Run once with inotify and once with listing only, since own-answer must tell the files apart
  // by time in both cases.
  for (const bool inotify : {true, false}) {
    Observations seen = twins(0.5);
    seen.timeline.inotify = inotify;
    for (HookRun& hook : seen.hooks) {
      hook.output = R"({"decision":"allow"})";
    }
    for (Life& entry : seen.timeline.lives) {
      if (entry.name.starts_with("res-")) {
        entry.bytes = R"({"decision":"allow"})";
      }
    }
    const std::vector<Result> results = judge(seen, 0.5, kUser);
    const Result& result = resultOf(results, "own-answer");
    EXPECT_EQ(result.verdict, Verdict::passed) << inotify << ": " << firstSeen(result);
  }
}

// The first request's response still lies under the name when the third
// request takes it: its hook relays another request's answer.
TEST(CompanionCheckJudge, AResponseLeftUnderTheNameWhenTheRequestCameFails) {
  Observations seen = twins(0.5);
  // find returns the first "res-zc-twin.json", the first request's response, which is now replaced
  // at 3.03 in order 41, the moment the third response arrives.
  Life* first = find(seen, "res-zc-twin.json");
  first->departure = Departure::replaced;
  first->went = 3.03;
  first->departureOrder = 41;
  // Request order 35 and time 2.0 put the first request's removal before the third request arrives
  // (40).
  find(seen, "req-zc-twin.json")->departureOrder = 35;  // Its request went first.
  find(seen, "req-zc-twin.json")->went = 2.0;
  // The third hook now relays the first response's bytes; 1.98 s in the message is 3.01, when the
  // third request came, minus 1.03, when the first response appeared.
  seen.hooks[2].output = "answer 0";
  std::vector<Result> results = judge(seen, 0.5, kUser);
  const Result& result = resultOf(results, "own-answer");
  ASSERT_EQ(result.verdict, Verdict::failed);
  EXPECT_EQ(result.seen[0],
            "the third request with id zc-twin found res-zc-twin.json, placed 1.98 s before "
            "req-zc-twin.json came, still there: the answer to an earlier request, left behind; "
            "its own answer came after it");

  // Listing the spool sees the name held from the first answer to the
  // third, which it cannot tell from two answers: not observed, never FAIL.
  seen.timeline.inotify = false;
  // Same timeline seen by listing only.
  results = judge(seen, 0.5, kUser);
  EXPECT_EQ(resultOf(results, "own-answer").verdict, Verdict::notObserved)
      << firstSeen(resultOf(results, "own-answer"));
}

TEST(CompanionCheckJudge, EachBrokenRuleFailsItsCheckAndNamesTheCause) {
  struct Case {
    std::string_view what;
    void (*breakIt)(Observations&);
    std::string_view fails;
    std::string_view seen;  // Its first line.
  };
  // Each case breaks twins(0.5) in one place; fails is the check id and seen its expected first
  // line.
  const Case cases[] = {
      {"written in place",
       [](Observations& seen) {
         // A response that was created, not renamed in, and then written to.
         find(seen, "res-zc-twin.json")->arrival = Arrival::created;
         find(seen, "res-zc-twin.json")->written = true;
       },
       "one-step",
       "res-zc-twin.json was written after it appeared (IN_CREATE, then IN_MODIFY or "
       "IN_CLOSE_WRITE)"},
      {"0644", [](Observations& seen) { find(seen, "res-zc-twin-2.json")->mode = 0644; },
       "response-file", "res-zc-twin-2.json mode 0644 (not 0600)"},
      {"another owner", [](Observations& seen) { find(seen, "res-zc-twin-2.json")->owner = 0; },
       "response-file", "res-zc-twin-2.json owned by user 0 (the hook's is 1000)"},
      {"the second request took the first one's name",
       [](Observations& seen) {
         // Renaming the second pair gives three lives named req-zc-twin.json; 0.54 s in the
         // message is the first request's removal at 1.55 minus its appearance at 1.01.
         find(seen, "req-zc-twin-2.json")->name = "req-zc-twin.json";
         find(seen, "res-zc-twin-2.json")->name = "res-zc-twin.json";
       },
       "keep-request",
       "the first request, req-zc-twin.json, was gone 0.54 s after it appeared, so the second "
       "request with its id took its name instead of req-zc-twin-2.json"},
      {"answered after its request was removed",
       [](Observations& seen) {
         Life* request = find(seen, "req-zc-twin.json");
         // The request now goes (order 10) before its response arrives (11); 0.01 s is the
         // response at 1.03 minus the request's removal at 1.02.
         request->departureOrder = 10;  // Between its arrival (9) and its answer (11).
         request->arrivalOrder = 9;
         request->went = 1.02;
       },
       "own-answer",
       "res-zc-twin.json appeared 0.01 s after req-zc-twin.json was removed (rule 12: an answer "
       "only while its request is there)"},
      {"the -2 request answered under the first one's name",
       [](Observations& seen) {
         // The second hook reports no answer and its response appears under the first request's
         // name; 0.02 s is 1.13 minus the second request's arrival at 1.11.
         seen.hooks[1].answered = false;
         Life* response = find(seen, "res-zc-twin-2.json");
         response->name = "res-zc-twin.json";
       },
       "own-answer",
       "the second request with id zc-twin took req-zc-twin-2.json, but no res-zc-twin-2.json "
       "was placed while it waited; res-zc-twin.json was placed 0.02 s after it came: its answer "
       "under the first request's name"},
      {"removed at once", [](Observations& seen) { find(seen, "res-zc-twin.json")->went = 1.05; },
       "grace",
       "res-zc-twin.json was removed 0.02 s after it appeared, before the grace of 0.50 s"},
      {"never removed",
       [](Observations& seen) { find(seen, "res-zc-twin-2.json")->departure = Departure::present; },
       "grace", "res-zc-twin-2.json was never removed (the checker waited 2.50 s)"},
      {"never removed, then cleared by the checker before the restart",
       [](Observations& seen) {
         // Cleared by the checker must count as never removed by the companion, so it expects the
         // same message as present.
         Life* response = find(seen, "res-zc-twin-2.json");
         response->departure = Departure::cleared;
         response->went = 20;
         response->departureOrder = 90;
       },
       "grace", "res-zc-twin-2.json was never removed (the checker waited 2.50 s)"},
      {"request first",
       [](Observations& seen) { find(seen, "req-zc-twin.json")->departureOrder = 29; }, "grace",
       "req-zc-twin.json was removed before its response res-zc-twin.json"},
  };
  // Each case starts from a fresh twins so breaks do not add up.
  for (const Case& test : cases) {
    Observations seen = twins(0.5);
    test.breakIt(seen);
    const std::vector<Result> results = judge(seen, 0.5, kUser);
    const Result& result = resultOf(results, test.fails);
    ASSERT_EQ(result.verdict, Verdict::failed) << test.what;
    EXPECT_EQ(firstSeen(result), test.seen) << test.what;
  }
}

TEST(CompanionCheckJudge, WithoutInotifyHowAnEntryCameOrWentIsNotObserved) {
  // Once with inotify off, once with inotify on but overflowed; both make event-order checks not
  // observed, and only the message's opening differs.
  for (const bool overflowed : {false, true}) {
    Observations seen = twins(0.5);
    seen.timeline.inotify = overflowed;
    seen.timeline.overflowed = overflowed;
    // A write that would fail one-step under inotify, proving that check is not judged from
    // listing.
    find(seen, "res-zc-twin.json")->written = true;
    const std::vector<Result> results = judge(seen, 0.5, kUser);
    for (std::string_view id : {"one-step", "claim-by-rename", "newest-event"}) {
      EXPECT_EQ(resultOf(results, id).verdict, Verdict::notObserved) << id;
    }
    EXPECT_EQ(resultOf(results, "one-step").seen[0].substr(0, 15),
              overflowed ? "inotify lost ch" : "without inotify");
    // What listing sees is still judged.
    EXPECT_EQ(resultOf(results, "grace").verdict, Verdict::passed);
    EXPECT_EQ(resultOf(results, "own-answer").verdict, Verdict::passed);
  }
}

TEST(CompanionCheckJudge, EventsMustBeClaimedByRenameAndNeverRemovedUnread) {
  struct Case {
    Departure departure;
    bool opened;
    Verdict claim;
    Verdict newest;
  };
  // Departure of the second event file and whether it was opened, against the expected
  // claim-by-rename and newest-event verdicts.
  const Case cases[] = {
      {Departure::renamed, false, Verdict::passed, Verdict::passed},
      // Replaced by a newer event before the companion looked: rule 8 allows it.
      {Departure::replaced, false, Verdict::passed, Verdict::passed},
      {Departure::removed, true, Verdict::failed, Verdict::passed},
      {Departure::removed, false, Verdict::failed, Verdict::failed},
      {Departure::present, false, Verdict::failed, Verdict::passed},
      // Left by a companion that had ended, removed by the checker before
      // the restart: not the companion's doing.
      {Departure::cleared, false, Verdict::passed, Verdict::passed},
  };
  for (const Case& test : cases) {
    Observations seen = inotifyRun();
    // An earlier file with the same name, claimed by rename, so the later one is never the only
    // event seen.
    seen.timeline.lives.push_back(
        life("evt-Burst-zc-burst.json", 1, Arrival::renamed, Departure::renamed, 1.1, 1, 2));
    Life later = life("evt-Burst-zc-burst.json", 1.2, Arrival::renamed, test.departure, 1.3, 5, 6);
    later.opened = test.opened;
    seen.timeline.lives.push_back(later);
    // Grace 5 here, larger than any gap in these timelines.
    const std::vector<Result> results = judge(seen, 5, kUser);
    EXPECT_EQ(resultOf(results, "claim-by-rename").verdict, test.claim)
        << static_cast<int>(test.departure);
    EXPECT_EQ(resultOf(results, "newest-event").verdict, test.newest)
        << static_cast<int>(test.departure);
  }
}

TEST(CompanionCheckJudge, StartUpLeftoversMustGoAndALiveHooksFileStay) {
  Observations seen = inotifyRun();
  // One start-up round, started at 1 and judged at 2, with four leftovers placed before it at 0.5.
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
    seen.timeline.lives.push_back(life(name, 0.5, Arrival::created, departure, went, 1, 2));
  };
  place(round.strayResponse, Departure::removed, 1.1);
  place(round.oldRequest, Departure::removed, 1.1);
  place(round.deadTemporary, Departure::removed, 1.1);
  // The live temporary is removed at 2.5, after the judging time of 2, so it still counts as left
  // alone.
  place(round.liveTemporary, Departure::removed, 2.5);  // By the checker, after judging.
  std::vector<Result> results = judge(seen, 5, kUser);
  for (std::string_view id : {"start-stray-response", "start-old-request", "start-leftovers"}) {
    EXPECT_EQ(resultOf(results, id).verdict, Verdict::passed) << id;
  }

  // Now the stray response stays, and the live temporary goes at 1.5, before judging.
  find(seen, round.strayResponse)->departure = Departure::present;
  find(seen, round.liveTemporary)->went = 1.5;
  // An answer to the old request appearing at 1.15, 0.05 s after that request was removed at 1.1.
  seen.timeline.lives.push_back(
      life("res-zc-old-1.json", 1.15, Arrival::renamed, Departure::removed, 1.6, 3, 4));
  results = judge(seen, 5, kUser);
  // "1.00 s after it started" is the round's judging time 2 minus its start 1.
  EXPECT_EQ(resultOf(results, "start-stray-response").seen,
            std::vector<std::string>{"res-zc-stray-1.json, without its request, was still there "
                                     "(start 1, 1.00 s after it started)"});
  // Answered after the companion had removed it: the cause is named.
  EXPECT_EQ(resultOf(results, "start-old-request").seen,
            std::vector<std::string>{
                "req-zc-old-1.json, 700 s old, was answered: res-zc-old-1.json appeared (start 1, "
                "1.00 s after it started); res-zc-old-1.json appeared 0.05 s after "
                "req-zc-old-1.json was removed (rule 12: an answer only while its request is "
                "there)"});
  // Compares only the opening of the message, which names the live temporary that was removed
  // before judging.
  EXPECT_EQ(resultOf(results, "start-leftovers").seen[0].substr(0, 62),
            ".zel-hook-5-0000f1e5.tmp, fresh, of a running process, was rem");
}

TEST(CompanionCheckJudge, ProbesFailWhenTheNextRequestGoesUnansweredOrTheCompanionEnds) {
  Observations seen = inotifyRun();
  // The verdicts of the FIFO and any-bytes probes come from these flag sets; the second set for
  // notRegular is expected to produce two seen lines.
  seen.notRegular = {true, true, false, ""};
  seen.anyBytes = {true, false, false, ""};
  // The companion's end is reported inside the any-bytes message in brackets.
  seen.companionEnded = "exit status 1 after 3.21 s";
  std::vector<Result> results = judge(seen, 5, kUser);
  EXPECT_EQ(resultOf(results, "not-regular").verdict, Verdict::passed);
  EXPECT_EQ(resultOf(results, "any-bytes").verdict, Verdict::failed);
  EXPECT_EQ(resultOf(results, "any-bytes").seen[0],
            "the companion had ended after a request and an event that are not JSON (exit status "
            "1 after 3.21 s)");
  seen.notRegular = {false, true, true, ""};
  results = judge(seen, 5, kUser);
  EXPECT_EQ(resultOf(results, "not-regular").seen,
            (std::vector<std::string>{"after a FIFO named req-zc-fifo.json, the next request was "
                                      "not answered within its wait of 4 s",
                                      "it held the FIFO open until the checker opened it for "
                                      "writing"}));
}

// Once the companion has ended, the trials after it do not happen: their
// checks say so, with the cause, instead of failing.
TEST(CompanionCheckJudge, ACheckWhoseTrialDidNotHappenIsNotJudged) {
  // The not-regular trial is marked skipped with a reason, while any-bytes still has a result to
  // judge.
  Observations seen = inotifyRun();
  seen.anyBytes = {false, false, false, ""};
  seen.trials[static_cast<size_t>(Trial::notRegular)].skipped =
      "the companion ended at 3.21 s (exit status 1)";
  const std::vector<Result> results = judge(seen, 5, kUser);
  EXPECT_EQ(resultOf(results, "any-bytes").verdict, Verdict::failed);
  const Result& fifo = resultOf(results, "not-regular");
  // A skipped trial gives notJudged with the reason as its only seen line, not a failure.
  EXPECT_EQ(fifo.verdict, Verdict::notJudged);
  EXPECT_EQ(fifo.seen, std::vector<std::string>{"the companion ended at 3.21 s (exit status 1)"});
  // The rule list from the report must carry rule 16 among those not judged.
  const std::vector<int> notJudged = rulesNotJudged(results);
  EXPECT_NE(std::find(notJudged.begin(), notJudged.end(), 16), notJudged.end());
  // trialsNotDone prefixes the skip reason with a description of the trial.
  EXPECT_EQ(trialsNotDone(seen, results),
            std::vector<std::string>{
                "the FIFO named like a request: the companion ended at 3.21 s (exit status 1)"});
}

// A request whose file never appeared was a trial that did not happen: the
// report says so rather than count it as answered.
TEST(CompanionCheckJudge, ARequestNeverPublishedIsATrialNotDone) {
  Observations seen = twins(0.5);
  // Erasing from index 4 drops the third pair, request and response, so the third hook's request
  // file was never seen.
  seen.timeline.lives.erase(seen.timeline.lives.begin() + 4, seen.timeline.lives.end());
  seen.hooks[2].output.clear();
  const std::vector<Result> results = judge(seen, 0.5, kUser);
  // A request never published does not fail own-answer; it is listed as a trial not done.
  EXPECT_EQ(resultOf(results, "own-answer").verdict, Verdict::passed);
  EXPECT_EQ(trialsNotDone(seen, results),
            std::vector<std::string>{"the third request with id zc-twin: no request file of it "
                                     "was seen (its hook ended at once: the names it could take "
                                     "were held)"});
}

TEST(CompanionCheckJudge, TheLockTheSpoolAndTheRestart) {
  struct Case {
    std::string_view what;
    void (*set)(Observations&);
    std::string_view id;
    Verdict verdict;
    std::string_view seen;
  };
  // Each case changes one field of a run with a kill -9 and a restart round; an empty seen means
  // no first line.
  const Case cases[] = {
      {"a second copy that ends", [](Observations&) {}, "one-companion", Verdict::passed, ""},
      {"a second copy that keeps still",
       [](Observations& seen) {
         seen.lock.ended = false;
         // In the message, "3.00 s later" is this patience.
         seen.lock.patience = 3;
       },
       "one-companion", Verdict::passed, ""},
      {"a second copy that claims",
       [](Observations& seen) {
         seen.lock.ended = false;
         seen.lock.patience = 3;
         seen.lock.touched = {"took evt-Stop-zc-lock.json"};
       },
       "one-companion", Verdict::failed,
       "a second copy, started while the first ran, still ran 3.00 s later; with the first "
       "stopped, it took evt-Stop-zc-lock.json"},
      {"a spool 0755", [](Observations& seen) { seen.fresh.mode = 0755; }, "private-spool",
       Verdict::failed, "the spool it made, mode 0755 (not 0700)"},
      {"no spool made",
       [](Observations& seen) {
         seen.fresh.created = false;
         seen.fresh.ended = "exit status 1";
       },
       "private-spool", Verdict::failed,
       "started where the spool did not exist, it ended (exit status 1) without making one"},
      {"a half-written answer kept",
       [](Observations& seen) {
         // The temporary left by the crash is still there; 0.50 s is round 2's judging time 10.5
         // minus its start 10.
         seen.crash.leftover = ".companion/tmp1234";
         seen.crash.leftoverGone = false;
       },
       "own-leftovers", Verdict::failed,
       ".companion/tmp1234, half written, as kill -9 leaves the private file an answer is renamed "
       "from, backdated 120 s, was still there (start 2, 0.50 s after it started)"},
      {"a half-written answer removed",
       [](Observations& seen) {
         seen.crash.leftover = ".companion/tmp1234";
         seen.crash.leftoverGone = true;
       },
       "own-leftovers", Verdict::passed, ""},
      {"no private name seen",
       [](Observations& seen) { seen.crash.noLeftover = "no answer was seen renamed"; },
       "own-leftovers", Verdict::notObserved, "no answer was seen renamed"},
      {"the waiting request answered after the restart", [](Observations&) {}, "after-crash",
       Verdict::passed, ""},
      {"the waiting request not answered",
       [](Observations& seen) { seen.hooks[0].answered = false; }, "after-crash", Verdict::failed,
       "req-zc-crash.json, waiting when the companion was killed (kill -9), was not answered "
       "within its wait of 4 s after the restart"},
  };
  for (const Case& test : cases) {
    Observations seen = inotifyRun();
    StartRound restart;
    restart.round = 2;
    restart.started = 10;
    restart.judged = 10.5;
    // Round 2 is the restart, started at 10 and judged at 10.5; the first round is left default.
    seen.rounds = {StartRound{}, restart};
    HookRun hook;
    hook.label = "request waiting through the crash";
    hook.permission = true;
    hook.payload = "crash";
    hook.started = 9;
    hook.ended = 10.3;
    hook.finished = true;
    hook.answered = true;
    seen.hooks.push_back(hook);
    // The request waiting through the crash appears at 9.01 and is never removed, so it is still
    // there at the restart.
    Life request = life("req-zc-crash.json", 9.01, Arrival::created, Departure::present, 0, 1, 2);
    request.bytes = "crash";
    seen.timeline.lives.push_back(request);
    seen.crash.killed = true;
    // The index into hooks of the request that waited through the kill.
    seen.crash.hook = 0;
    test.set(seen);
    const std::vector<Result> results = judge(seen, 5, kUser);
    const Result& result = resultOf(results, test.id);
    EXPECT_EQ(result.verdict, test.verdict) << test.what << ": " << firstSeen(result);
    EXPECT_EQ(firstSeen(result), test.seen) << test.what;
  }
}

}  // namespace
}  // namespace zel::check
