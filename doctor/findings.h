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

// Every finding the doctor can give. Each has one level and one stable
// code, listed in allCodes(); zel-hook-doctor(1) says what each means.
enum class Code {
  commandLine,
  unknownVerb,
  record,
  attentionUnset,
  attentionEmpty,
  attentionRelative,
  noWorkingDirectory,
  spoolMissing,
  spoolNotDirectory,
  spoolSymbolicLink,
  spoolForeignOwner,
  spoolWritableByOthers,
  wayMissing,
  wayNotDirectory,
  wayForeignOwner,
  wayWritableByOthers,
  wayForeignEntry,
  wayLinkUnreadable,
  wayTooManyLinks,
  mountForeign,
  spoolUsable,
  spoolUnlistable,
  spoolWaiting,
  quotaNear,
  quotaFull,
  droppedCounter,
  itemsDropped,
  droppedUnreadable,
  droppedForeign,
  requestStale,
  responseWaiting,
  responseForeign,
  responseNotRegular,
  responseTooLarge,
  responseWritable,
  temporaryLeft,
  temporaryFresh,
  entryNotRegular,
  noPayload,
  payloadUnreadable,
  payloadTooLarge,
  payloadEmpty,
  payloadSize,
  eventFile,
  eventReplaces,
  eventBlocked,
  passThrough,
  request,
  idRandom,
  idFromToolInput,
  requestNameTaken,
  requestNamesTaken,
  responseReady,
  wait,
  waitClamped,
  waitUnreadable,
};

// A code's fixed properties.
struct CodeInfo {
  Code code;
  std::string_view name;  // The stable identifier, such as "spool-missing".
  Level level;
};

// Returns every code with its name and level, in the order of Code.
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

// Appends a finding of `code` to `report` and returns it, for the caller to
// add details.
Finding& add(Report& report, Code code, std::string message, std::string mend = {});

// Returns whether `report` holds a finding of level error.
bool hasError(const Report& report);

// Returns the exit status for `report`: 0 when the hook would relay (or no
// verb was given) and no error stands, 1 otherwise.
int exitStatus(const Report& report);

}  // namespace zel::doctor
