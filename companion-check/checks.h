// The checks, in one table: each with its stable id, its rule of
// docs/protocol.md section 4, the trial that provokes it, the judge that
// reads the verdict from what was seen, what a companion must do and why.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel::check {

struct Observations;
struct CheckInfo;

// The scenarios a run can play, in the order it plays them.
enum class Trial {
  freshSpool,  // A copy started on a spool that does not exist yet.
  startUp,     // The first start, with leftovers in the spool.
  lock,        // A second copy started while the first runs.
  events,      // Events, eight of them under one name.
  twins,       // Three requests with one id.
  anyBytes,    // A request and an event that are not JSON.
  notRegular,  // A FIFO named like a request.
  crash,       // kill -9 with a request waiting, leftovers, and a restart.
};

// How many trials there are.
inline constexpr size_t kTrials = static_cast<size_t>(Trial::crash) + 1;

// Returns what `trial` does, as a noun phrase: "the restart after kill -9".
std::string_view trialName(Trial trial);

enum class Verdict {
  passed,
  failed,
  notObserved,  // The trial ran, but what it needs could not be seen.
  notJudged,    // The trial did not happen (the companion had ended, or stopped answering).
};

// What one check found.
struct Result {
  const CheckInfo* check = nullptr;
  Verdict verdict = Verdict::notObserved;
  std::vector<std::string> seen;  // What it saw: names, modes, order, times.
};

// What a judge needs besides what was seen.
struct Context {
  double grace = 5;  // The companion's grace, in seconds.
  uid_t user = 0;    // The user the hooks run as.
};

// Reads one check's verdict from what a run saw.
using Judge = Result (*)(const Observations& seen, const Context& context, const CheckInfo& check);

// Every check, in the order of the rules: its name in the code, its stable
// id (used by --only and in the JSON report), its rule numbers, its trial,
// its judge, what a companion must do (as advice) and the rule's reason in
// one line. zel-companion-check(1) lists each with its rule.
#define ZEL_CHECKS(X)                                                             \
  X(oneCompanion, "one-companion", "1", lock, judgeOneCompanion,                  \
    "Take a lock: a second copy must end, or keep still",                         \
    "two companions would answer and remove each other's entries")                \
  X(privateSpool, "private-spool", "2", freshSpool, judgePrivateSpool,            \
    "Create the spool as a directory of yours, mode 0700",                        \
    "the hook ignores a spool that others own or may write to")                   \
  X(startStrayResponse, "start-stray-response", "3", startUp, judgeStrayResponse, \
    "At start-up, remove responses whose request is gone",                        \
    "the next request with its name would get it at once, as its answer")         \
  X(startOldRequest, "start-old-request", "4", startUp, judgeOldRequest,          \
    "At start-up, remove requests over 600 s old, unanswered",                    \
    "no hook waits longer than 600 s, so no one would read an answer")            \
  X(startLeftovers, "start-leftovers", "5", startUp, judgeLeftovers,              \
    "At start-up, remove only hooks' temporary files over 60 s old",              \
    "killed hooks leave them behind; a fresh one is a hook still writing")        \
  X(ownLeftovers, "own-leftovers", "5", crash, judgeOwnLeftovers,                 \
    "At start-up, remove your own half-written files",                            \
    "a response half written at a kill -9 is never finished")                     \
  X(claimByRename, "claim-by-rename", "6", events, judgeClaimByRename,            \
    "Claim each event by renaming it, then read and remove it",                   \
    "unlinking evt-X.json may remove a newer event that took its name")           \
  X(newestEvent, "newest-event", "8", events, judgeNewestEvent,                   \
    "Never remove an event file you have not read",                               \
    "it may be a newer event that replaced the one you read")                     \
  X(anyBytes, "any-bytes", "9", anyBytes, judgeAnyBytes,                          \
    "Handle payloads that are not JSON or not UTF-8, and go on",                  \
    "the hook relays whatever bytes the host sent, unchecked")                    \
  X(keepRequest, "keep-request", "10", twins, judgeKeepRequest,                   \
    "Keep each request until its grace has passed",                               \
    "while it is there, a second request with its id takes req-ID-2.json")        \
  X(oneStep, "one-step", "11", twins, judgeOneStep,                               \
    "Write each response under a private name, then rename it",                   \
    "the hook relays what it can open, even a half-written response")             \
  X(responseFile, "response-file", "11", twins, judgeResponseFile,                \
    "Make responses regular files of yours, 0600, at most 1 MiB",                 \
    "the hook ignores others, and one others may write can be changed")           \
  X(ownAnswer, "own-answer", "12,13", twins, judgeOwnAnswer,                      \
    "Answer under each request's own name, leave none behind",                    \
    "a hook relays whatever lies under its request's response name")              \
  X(grace, "grace", "13", twins, judgeGrace,                                      \
    "Remove each response after the grace, then its request",                     \
    "hooks need the grace to read it; a request gone first frees its name")       \
  X(afterCrash, "after-crash", "14", crash, judgeAfterCrash,                      \
    "After a crash, answer the requests that wait",                               \
    "the spool is the state: a request without a response was not answered")      \
  X(notRegular, "not-regular", "16", notRegular, judgeNotRegular,                 \
    "Open spool entries without blocking; skip non-regular files",                \
    "a blocking open of a FIFO named req-... waits forever: nothing goes on")

// Every check, by its name in the code.
enum class Check {
#define ZEL_CHECK_NAME(name, id, rule, trial, judge, title, reason) name,
  ZEL_CHECKS(ZEL_CHECK_NAME)
#undef ZEL_CHECK_NAME
};

// One row of the table.
struct CheckInfo {
  Check check;
  std::string_view id;      // Stable: used by --only and in the JSON report.
  std::string_view rule;    // The rule numbers in docs/protocol.md section 4, comma-separated.
  Trial trial;              // The trial whose run it judges.
  Judge judge;              // Reads its verdict.
  std::string_view title;   // What a companion must do, as advice.
  std::string_view reason;  // The rule's reason, in one line.
};

// Returns every check, in the order of the rules.
std::span<const CheckInfo> catalogue();

// Returns the row of `check`.
const CheckInfo& checkInfo(Check check);

// The number of rules in docs/protocol.md section 4.
inline constexpr int kRules = 16;

// Returns whether `info` judges rule `rule`.
bool judgesRule(const CheckInfo& info, int rule);

// Returns the rules that no check judges.
std::vector<int> rulesNoCheckJudges();

}  // namespace zel::check
