// The spool's health: what lies in it, read from one listing, against the
// rules by which the hook counts, reads and ignores entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doctor/findings.h"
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

// What one listing of the spool found.
struct SpoolScan {
  SpoolListing listing;           // The listing, counted as the hook counts it.
  int64_t events = 0;             // Entries named evt-..., which count toward the quota.
  int64_t requests = 0;           // Entries named req-..., which count too.
  EntryGroup staleRequests;       // Requests older than the longest wait.
  EntryGroup responses;           // res-*.json files the hook would relay.
  EntryGroup foreignResponses;    // ... another user's: ignored.
  EntryGroup irregularResponses;  // ... not regular files (links included): ignored.
  EntryGroup largeResponses;      // ... over responseCap: ignored.
  EntryGroup writableResponses;   // Regular responses that others may write.
  EntryGroup oldTemporaries;      // .zel-hook-*.tmp older than temporaryGraceSeconds.
  EntryGroup freshTemporaries;    // ... younger.
  EntryGroup irregularEntries;    // evt-/req- entries that are not regular files.
};

// Lists `directory` once with the hook's listSpool, to its end, and sorts
// its entries as the hook would take them; looks at an entry's status
// (fstatat, never following a link) only where its name asks for it:
// requests, responses, temporary files, and events whose type the listing
// does not give. Ages are counted to `now`, seconds since the epoch.
// Changes nothing; a listing that fails keeps what it sorted so far.
SpoolScan scanSpool(std::string_view directory, int64_t now);

// Returns whether the hook, listing the spool as `scan` did, would drop a
// new item: its count is overQuota.
bool dropsNewItems(const SpoolScan& scan);

// Adds to `report` the findings of `scan`, made of the spool `directory`,
// and of `counter`, its dropped counter as the hook reads it.
void reportSpoolHealth(const SpoolScan& scan, const CounterReading& counter,
                       const std::string& directory, Report& report);

}  // namespace zel::doctor
