// The hook's decision sequence, in one place: given the invocation, the
// payload and what the steps so far found in the spool, which step comes
// next and why. Events and permission requests go through one order: an
// empty request ends it, then the spool, the pass-through triage, the quota,
// the id, the name, the publication and, for a request, the wait. The hook
// carries the steps out against the spool (relay.h); the doctor follows the
// same steps and only looks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/relay/invocation.h"
#include "hook/spool/spool.h"

namespace zel {

// What one step does.
enum class Action {
  findSpool,     // Look up the spool directory; Progress::spoolSought and directory.
  triage,        // Permission: tell whether the request needs an answer; Progress::passesThrough.
  countQuota,    // Count the spool's waiting items; Progress::overQuota.
  dropAndCount,  // Drop the item and raise the dropped counter; Progress::dropped.
  takeId,        // Take the item id from the payload or draw one; Progress::idTaken and id.
  publish,       // Publish the item as Step::name; its outcome goes to Progress::outcomes.
  await,         // Wait for the response to the request Step::id; Progress::awaited.
  stop,          // Nothing more to do; Step::end says why.
};

// Why the sequence ended.
enum class End {
  none,           // It has not.
  noVerb,         // The command line names no verb.
  requestEmpty,   // A permission request with an empty payload.
  noSpool,        // No usable spool directory.
  dropped,        // The spool is over its quota: the item was dropped and counted.
  noId,           // No id could be drawn.
  namesTaken,     // Both request names are taken.
  publishFailed,  // The publication failed.
  published,      // The event was published.
  awaited,        // The request was published and its wait is over.
};

// What an invocation publishes.
enum class Item {
  event,    // An event file, replacing one of its name.
  request,  // A request file, only under a free name.
};

// What the steps taken so far found; each step fills in its own fields.
struct Progress {
  bool spoolSought = false;              // findSpool
  std::optional<std::string> directory;  // findSpool: the spool, absent when none is usable.
  std::optional<bool> passesThrough;     // triage
  std::optional<bool> overQuota;         // countQuota
  bool dropped = false;                  // dropAndCount
  bool idTaken = false;                  // takeId
  std::optional<std::string> id;         // takeId: absent when none could be drawn.
  std::vector<WriteOutcome> outcomes;    // publish, one per name tried, in order.
  bool awaited = false;                  // await
};

// The next step, and what it needs.
struct Step {
  Action action = Action::stop;
  End end = End::none;         // Action::stop: why.
  Item item = Item::event;     // What is published (known once the triage is done).
  std::string_view eventName;  // Item::event: the name it is published under, unsanitised.
  std::string name;            // Action::publish: the file name.
  bool exclusive = false;      // Action::publish: only under a free name.
  std::string id;              // Action::publish and await: the id the name carries.
};

// Returns the step that follows `progress` for `invocation` and `payload`.
// Takes nothing from the spool itself: what it knows of it is `progress`.
Step nextStep(const Invocation& invocation, std::string_view payload, const Progress& progress);

// The event name under which a request that needs no answer is published.
inline constexpr std::string_view passThroughEventName = "PreToolUse";

}  // namespace zel
