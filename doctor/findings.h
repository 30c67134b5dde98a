// The doctor's report: what zel-hook would do, as a list of findings, each
// with a level, a stable code, a message and what to do about it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel::doctor {

// How much a finding matters.
enum class Level {
  note,     // Worth knowing; nothing to mend.
  warning,  // The hook works, but something is likely to go wrong or is left over.
  error,    // The hook does nothing, or drops or refuses what it is given.
};

// Every finding the doctor can give, in one table: its name in the code,
// its stable code, its level, the parts of docs/protocol.md its advice
// applies (each as `rule N "Bold name"` or `section N "Heading"`, joined by
// ", "; empty where there is nothing to do), and the advice itself where the
// guide fixes it for every finding of the code (empty where the finding
// names its own command). zel-hook-doctor(1) says what each means.
#define ZEL_DOCTOR_CODES(X)                                                                        \
  X(commandLine, "command-line", error,                                                            \
    "section 8 \"The hook's state for a companion: `zel-hook-doctor --json`\"", "")                \
  X(unknownVerb, "unknown-verb", error, "section 2 \"The files\"", "")                             \
  X(record, "record", note,                                                                        \
    "section 8 \"The hook's state for a companion: `zel-hook-doctor --json`\"", "")                \
  X(attentionUnset, "attention-unset", error, "section 1 \"Where the spool directory is\"", "")    \
  X(attentionEmpty, "attention-empty", error, "section 1 \"Where the spool directory is\"", "")    \
  X(attentionRelative, "attention-relative", warning,                                              \
    "section 1 \"Where the spool directory is\"", "")                                              \
  X(noWorkingDirectory, "no-working-directory", error,                                             \
    "section 1 \"Where the spool directory is\"", "")                                              \
  X(spoolMissing, "spool-missing", error, "section 1 \"Where the spool directory is\"", "")        \
  X(spoolNotDirectory, "spool-not-directory", error, "section 1 \"Where the spool directory is\"", \
    "")                                                                                            \
  X(spoolSymbolicLink, "spool-symbolic-link", error, "section 1 \"Where the spool directory is\"", \
    "")                                                                                            \
  X(spoolForeignOwner, "spool-foreign-owner", error, "section 1 \"Where the spool directory is\"", \
    "")                                                                                            \
  X(spoolWritableByOthers, "spool-writable-by-others", error,                                      \
    "section 1 \"Where the spool directory is\"", "")                                              \
  X(wayMissing, "way-missing", error, "section 1 \"Where the spool directory is\"", "")            \
  X(wayNotDirectory, "way-not-directory", error, "section 1 \"Where the spool directory is\"", "") \
  X(wayForeignOwner, "way-foreign-owner", error, "section 1 \"Where the spool directory is\"", "") \
  X(wayWritableByOthers, "way-writable-by-others", error,                                          \
    "section 1 \"Where the spool directory is\"", "")                                              \
  X(wayForeignEntry, "way-foreign-entry", error, "section 1 \"Where the spool directory is\"", "") \
  X(wayLinkUnreadable, "way-link-unreadable", error, "section 1 \"Where the spool directory is\"", \
    "")                                                                                            \
  X(wayTooManyLinks, "way-too-many-links", error, "section 1 \"Where the spool directory is\"",    \
    "")                                                                                            \
  X(mountForeign, "mount-foreign", error, "section 1 \"Where the spool directory is\"", "")        \
  X(spoolNotWritable, "spool-not-writable", error, "section 1 \"Where the spool directory is\"",   \
    "")                                                                                            \
  X(spoolPathTooLong, "spool-path-too-long", error, "section 1 \"Where the spool directory is\"",  \
    "")                                                                                            \
  X(spoolUsable, "spool-usable", note, "", "")                                                     \
  X(spoolUnlistable, "spool-unlistable", warning, "rule 2 \"Private spool\"", "")                  \
  X(spoolWaiting, "spool-waiting", note, "", "")                                                   \
  X(quotaNear, "quota-near", warning,                                                              \
    "section 5.1 \"The quota\", rule 4 \"600 s is the longest wait\", rule 6 \"Claim, then "       \
    "read\", rule 13 \"Response, then request, after the grace\"",                                 \
    "have the companion claim each event as it appears, remove each answered request 5 s after "   \
    "placing its response (the response first), and remove each request older than 600 s")         \
  X(quotaFull, "quota-full", error,                                                                \
    "section 5.1 \"The quota\", rule 4 \"600 s is the longest wait\", rule 6 \"Claim, then "       \
    "read\", rule 13 \"Response, then request, after the grace\"",                                 \
    "have the companion claim each event as it appears, remove each answered request 5 s after "   \
    "placing its response (the response first), and remove each request older than 600 s")         \
  X(droppedCounter, "dropped-counter", note, "", "")                                               \
  X(itemsDropped, "items-dropped", warning, "rule 15 \"Watch what is dropped\"", "")               \
  X(droppedUnreadable, "dropped-unreadable", warning,                                              \
    "section 2.6 \"The counter file `dropped`\"", "")                                              \
  X(droppedForeign, "dropped-foreign", warning, "section 2.6 \"The counter file `dropped`\"", "")  \
  X(eventsUnclaimed, "events-unclaimed", warning,                                                  \
    "rule 1 \"One companion\", rule 6 \"Claim, then read\"",                                       \
    "start the companion: a running one claims each event as it appears")                          \
  X(requestsUnanswered, "requests-unanswered", note, "", "")                                       \
  X(requestStale, "request-stale", warning, "rule 4 \"600 s is the longest wait\"",                \
    "have the companion withdraw each question still open 600 s after its request appeared and "   \
    "remove that request; a running companion does this by itself")                                \
  X(responseAnswered, "response-answered", note, "", "")                                           \
  X(responseKept, "response-kept", warning, "rule 13 \"Response, then request, after the grace\"", \
    "have the companion remove each response 5 s after placing it, and then its request")          \
  X(responseStrayFresh, "response-stray-fresh", warning,                                           \
    "rule 3 \"No stray response\", rule 12 \"Answer only what is there\"",                         \
    "have the companion answer only a request whose file is there, remove each response before "   \
    "its request, and at start remove every response whose request is gone")                       \
  X(responseStray, "response-stray", error,                                                        \
    "rule 3 \"No stray response\", rule 12 \"Answer only what is there\"",                         \
    "have the companion answer only a request whose file is there, remove each response before "   \
    "its request, and at start remove every response whose request is gone")                       \
  X(responseUnreadable, "response-unreadable", error, "rule 11 \"Answer in one step\"",            \
    "run the companion as the user who runs the agent, and have it write each response with "      \
    "mode 0600")                                                                                   \
  X(responseForeign, "response-foreign", warning, "rule 11 \"Answer in one step\"",                \
    "run the companion as the user who runs the agent")                                            \
  X(responseNotRegular, "response-not-regular", warning, "rule 11 \"Answer in one step\"",         \
    "have the companion write each response as a file and rename it into place")                   \
  X(responseTooLarge, "response-too-large", warning, "rule 11 \"Answer in one step\"", "")         \
  X(responseWritable, "response-writable", warning, "rule 11 \"Answer in one step\"",              \
    "have the companion create responses with mode 0600 (umask 077)")                              \
  X(temporaryLeft, "temporary-left", warning, "rule 5 \"Clear your own leftovers\"",               \
    "have the companion remove a .zel-hook-PID-*.tmp file once it is older than 60 s and no "      \
    "process has its PID, and any past 600 s")                                                     \
  X(temporaryFresh, "temporary-fresh", note, "", "")                                               \
  X(entryNotRegular, "entry-not-regular", warning, "rule 15 \"Watch what is dropped\"", "")        \
  X(noPayload, "no-payload", note,                                                                 \
    "section 8 \"The hook's state for a companion: `zel-hook-doctor --json`\"", "")                \
  X(payloadUnreadable, "payload-unreadable", error,                                                \
    "section 2.2 \"Request files: `req-ID.json`\"", "")                                            \
  X(payloadTooLarge, "payload-too-large", error, "section 5.3 \"Limits\"", "")                     \
  X(payloadEmpty, "payload-empty", error, "section 2.2 \"Request files: `req-ID.json`\"", "")      \
  X(payloadSize, "payload-size", note, "", "")                                                     \
  X(eventFile, "event-file", note, "", "")                                                         \
  X(eventReplaces, "event-replaces", warning,                                                      \
    "rule 6 \"Claim, then read\", rule 8 \"A name holds the latest\"",                             \
    "have the companion claim each event by renaming it as it appears")                            \
  X(eventBlocked, "event-blocked", error, "section 2.1 \"Event files: `evt-NAME-ID.json`\"", "")   \
  X(passThrough, "pass-through", note, "", "")                                                     \
  X(request, "request", note, "", "")                                                              \
  X(idRandom, "id-random", note, "", "")                                                           \
  X(idFromToolInput, "id-from-tool-input", warning,                                                \
    "rule 12 \"Answer only what is there\", rule 13 \"Response, then request, after the grace\"",  \
    "have the companion answer only a request whose file is there, and remove each response 5 s "  \
    "after placing it, then its request")                                                          \
  X(requestNameTaken, "request-name-taken", warning,                                               \
    "rule 4 \"600 s is the longest wait\", rule 10 \"Keep the request\", rule 13 \"Response, "     \
    "then request, after the grace\"",                                                             \
    "have the companion keep each request until it is answered and 5 s have passed, then remove "  \
    "the response and after it the request; a request still open after 600 s is withdrawn and "    \
    "removed")                                                                                     \
  X(requestNamesTaken, "request-names-taken", error,                                               \
    "rule 4 \"600 s is the longest wait\", rule 10 \"Keep the request\", rule 13 \"Response, "     \
    "then request, after the grace\"",                                                             \
    "have the companion keep each request until it is answered and 5 s have passed, then remove "  \
    "the response and after it the request; a request still open after 600 s is withdrawn and "    \
    "removed")                                                                                     \
  X(responseReady, "response-ready", warning,                                                      \
    "rule 3 \"No stray response\", rule 13 \"Response, then request, after the grace\"", "")       \
  X(wait, "wait", note, "", "")                                                                    \
  X(waitClamped, "wait-clamped", warning, "section 5.2 \"The permission wait\"", "")               \
  X(waitUnreadable, "wait-unreadable", warning, "section 5.2 \"The permission wait\"", "")

// Every code, named as in ZEL_DOCTOR_CODES.
enum class Code {
#define ZEL_DOCTOR_CODE_NAME(id, name, level, cites, advice) id,
  ZEL_DOCTOR_CODES(ZEL_DOCTOR_CODE_NAME)
#undef ZEL_DOCTOR_CODE_NAME
};

// A code's fixed properties: one row of ZEL_DOCTOR_CODES.
struct CodeInfo {
  Code code;
  std::string_view name;  // The stable identifier, such as "spool-missing".
  Level level;
  std::string_view cites;   // The parts of docs/protocol.md its advice applies; may be empty.
  std::string_view advice;  // What to do, the same for every finding; may be empty.
};

// Returns every code with its properties, in the order of Code.
std::span<const CodeInfo> allCodes();

// Returns the properties of `code`.
const CodeInfo& codeInfo(Code code);

// Returns "note", "warning" or "error".
std::string_view levelName(Level level);

// One thing the doctor found.
struct Finding {
  Code code;
  std::string message;                // What stands, in one sentence.
  std::string mend;                   // What to do about it; empty when nothing.
  std::optional<std::string> path;    // The file or directory it is about.
  std::optional<int64_t> count;       // How many entries it is about.
  std::optional<int64_t> ageSeconds;  // The age of the entry, or of the oldest.
  std::optional<uid_t> owner;         // The owner of `path`.
  std::optional<mode_t> mode;         // The permission bits of `path`.
};

// The whole report.
struct Report {
  // With a verb and a payload: whether the hook would publish something (a
  // request or an event); absent without a verb or without a payload.
  std::optional<bool> relays;
  std::optional<std::string> spool;  // The spool path formed from the environment.
  bool spoolUsable = false;          // Whether the hook would use that spool.
  std::string summary;               // One line: what the hook would do.
  std::vector<Finding> findings;
};

// Returns whether ZEL_DOCTOR_CODES fixes the advice of `code` for every
// finding of it.
constexpr bool adviceIsFixed(Code code) {
  switch (code) {
#define ZEL_DOCTOR_CODE_FIXED(id, name, level, cites, advice) \
  case Code::id:                                              \
    return !std::string_view(advice).empty();
    ZEL_DOCTOR_CODES(ZEL_DOCTOR_CODE_FIXED)
#undef ZEL_DOCTOR_CODE_FIXED
  }
  return false;
}

// Appends a finding of `code` to `report` and returns it, for the caller to
// add details. Its mend is the code's advice from the table, if any.
Finding& add(Report& report, Code code, std::string message);

// Appends a finding of `code` with the mend `mend`, for a code whose advice
// the table leaves to each finding, and returns it. A code whose advice the
// table fixes does not compile here: its advice would be dead.
template <Code code>
requires(!adviceIsFixed(code)) Finding& add(Report& report, std::string message, std::string mend) {
  Finding& finding = add(report, code, std::move(message));
  finding.mend = std::move(mend);
  return finding;
}

// Returns what to do about `finding`, with the parts of docs/protocol.md it
// applies in parentheses; empty when there is nothing to do.
std::string adviceText(const Finding& finding);

// Returns whether `report` holds a finding of level error.
bool hasError(const Report& report);

// Returns the exit status for `report`: 0 when the hook would relay (or no
// verb was given) and no error stands, 1 otherwise.
int exitStatus(const Report& report);

}  // namespace zel::doctor
