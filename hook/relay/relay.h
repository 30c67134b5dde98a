// The hook's relay: the steps of nextStep, carried out against the spool.
#pragma once

#include <string_view>

#include "hook/process.h"
#include "hook/relay/plan.h"

namespace zel {

// Carries out the steps that nextStep gives for `invocation` and `payload`,
// from `progress` on, until it says stop: looks up the spool in
// `environment`, applies the quota, takes the id, publishes the event or the
// request, and awaits and relays the response. Returns the last step.
Step carryOut(const Invocation& invocation, std::string_view payload,
              const Environment& environment, Progress progress = {});

}  // namespace zel
