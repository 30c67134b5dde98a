// The spool's health: what lies in it, read from one listing, against the
// rules by which the hook counts, reads and ignores entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doctor/findings.h"
#include "hook/spool/presence.h"
#include "hook/spool/spool.h"

namespace zel::doctor {

// Entries of one kind: how many, and the oldest of them.
struct EntryGroup {
  int64_t count = 0;
  std::string oldest;     // The oldest entry's name; empty when count is 0.
  int64_t oldestAge = 0;  // Its age in seconds.
};

// Temporary files younger than this may still be written by a running hook.
constexpr int64_t temporaryGraceSeconds = 60;

// The guide's grace: a response stays this long beside its request, so that
// a hook still waiting reads it, before the companion removes both.
constexpr int64_t responseGraceSeconds = 5;

// A response beside its request older than this many graces has been left
// by a companion that does not clean up.
constexpr int64_t responseKeptGraces = 12;

// A running companion claims an event as it appears: one that waited longer
// than this is what a companion that is not running leaves.
constexpr int64_t eventClaimSeconds = 10;

// What one listing of the spool found.
struct SpoolScan {
  SpoolListing listing;            // The listing, counted as the hook counts it.
  int64_t events = 0;              // Entries named evt-..., which count toward the quota.
  int64_t requests = 0;            // Entries named req-..., which count too.
  EntryGroup unclaimedEvents;      // Events older than eventClaimSeconds.
  EntryGroup staleRequests;        // Requests older than the longest wait.
  EntryGroup unansweredRequests;   // Younger requests with no response the hook would relay.
  EntryGroup answeredResponses;    // Responses beside their request, at most responseKeptGraces
                                   // graces old.
  EntryGroup keptResponses;        // ... older.
  EntryGroup freshStrayResponses;  // Responses without their request, within the grace.
  EntryGroup strayResponses;       // ... older.
  EntryGroup unreadableResponses;  // Responses the hook would take but cannot open for reading.
  int unreadableError = 0;         // Why the oldest of those cannot be read.
  EntryGroup foreignResponses;     // res-*.json of another user's: ignored.
  EntryGroup irregularResponses;   // ... not regular files (links included): ignored.
  EntryGroup largeResponses;       // ... over responseCap: ignored.
  EntryGroup writableResponses;    // Regular responses that others may write.
  EntryGroup oldTemporaries;       // .zel-hook-*.tmp older than temporaryGraceSeconds.
  EntryGroup freshTemporaries;     // ... younger.
  EntryGroup irregularEntries;     // evt-/req- entries that are not regular files.
};

// Lists `directory` once, without following a link, and sorts its entries
// as the hook would take them; looks at the status (fstatat, never
// following a link) of the entries its names ask for: events, requests,
// responses and temporary files; asks whether the effective ids may read
// (faccessat with AT_EACCESS) each response the hook would take. A request
// and a response are matched by name. Ages are counted to `now`, seconds
// since the epoch. The listing is the hook's own (listSpool), to its end.
// Changes nothing; a listing that fails keeps what it sorted so far.
SpoolScan scanSpool(std::string_view directory, int64_t now);

// Returns whether the hook, listing the spool as `scan` did, would drop a
// new item: its count is overQuota.
bool dropsNewItems(const SpoolScan& scan);

// Adds to `report` what `look` (lookAtPresence of the spool `directory`)
// says of the companion: running (with its process id), declared and not
// running (permission hooks return at once), not declaring its presence, or
// a presence file the hook does not believe.
void reportPresence(const PresenceLook& look, const std::string& directory, Report& report);

// Adds to `report` the findings of `scan`, made of the spool `directory`,
// and of `counter`, its dropped counter as the hook reads it.
void reportSpoolHealth(const SpoolScan& scan, const CounterReading& counter,
                       const std::string& directory, Report& report);

}  // namespace zel::doctor
