// The hook's relay: the verbs' handlers, and the steps of nextStep carried
// out against the spool.
#pragma once

#include <string_view>

#include "hook/process.h"
#include "hook/relay/plan.h"

namespace zel {

// Handles the event verb: reads the payload from standard input and relays
// it as the event `invocation` names (carryOut). Every failure ends quietly.
void runEvent(const Invocation& invocation, const Environment& environment);

// Publishes `payload` as an event file (names::eventFile) in `directory`,
// replacing any file of that name: its name part sanitizedEventName(`named`),
// its id the payload's tool_use_id or 16 random hexadecimal digits. Over the
// spool quota the event is dropped and counted instead. Reports nothing.
void publishEvent(std::string_view named, std::string_view payload, std::string_view directory);

// Handles the permission verb: reads the payload from standard input, then
// (carryOut) either publishes it as a passThroughEventName event
// (interactive tools and pass-through modes) or as a request file, and then
// relays the companion's response to standard output until the wait of
// `invocation` runs out. Every failure ends quietly with no output.
void runPermission(const Invocation& invocation, const Environment& environment);

// Carries out the steps that nextStep gives for `invocation` and `payload`,
// from `progress` on, until it says stop: looks up the spool in
// `environment`, applies the quota, takes the id, publishes the event or the
// request, and awaits and relays the response. Returns the last step.
Step carryOut(const Invocation& invocation, std::string_view payload,
              const Environment& environment, Progress progress = {});

}  // namespace zel
