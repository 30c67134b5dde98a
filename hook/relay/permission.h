// Permission relay: a permission request either passes through as an event
// or becomes a request file whose response is awaited and relayed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "hook/process.h"

namespace zel {

// Tools whose requests the host answers interactively itself.
inline constexpr std::array<std::string_view, 2> interactiveTools = {"AskUserQuestion",
                                                                     "ExitPlanMode"};

// Permission modes under which the host needs no answer.
inline constexpr std::array<std::string_view, 3> passthroughModes = {"auto", "acceptEdits",
                                                                     "bypassPermissions"};

// Handles the permission verb: reads the payload from standard input, then
// either publishes it as a passThroughEventName event (interactive tools and
// pass-through modes) or as the request file "req-ID.json", and then relays
// the companion's response to standard output until the wait of "--wait" in
// `arguments` runs out. A request whose companion declared its presence and
// no longer holds it (lookAtPresence: notHeld) is not published: the handler
// ends at once. Every failure ends quietly with no output.
void runPermission(const Arguments& arguments, const Environment& environment);

// The key whose value lets a permission request pass through unanswered.
enum class PassThroughKey {
  none,            // Neither: the request needs an answer.
  toolName,        // tool_name is an interactive tool.
  permissionMode,  // permission_mode is a pass-through mode.
};

// The event name under which a request that needs no answer is published.
inline constexpr std::string_view passThroughEventName = "PreToolUse";

// What passThroughCause found: the key that decided and its value, and both
// values it read.
struct PassThrough {
  PassThroughKey key = PassThroughKey::none;
  std::string value;                          // Empty for PassThroughKey::none.
  std::optional<std::string> toolName;        // tool_name before "tool_input", if any.
  std::optional<std::string> permissionMode;  // permission_mode before "tool_input", if any.
};

// Returns why `payload` needs no answer: its tool_name, found before the
// first "tool_input" key, is an interactive tool, or else its
// permission_mode, found there too, is a pass-through mode. PassThroughKey
// none when neither holds. Both values are read either way.
PassThrough passThroughCause(std::string_view payload);

// Returns the name of the request file for `id`: "req-ID.json".
std::string requestFileName(std::string_view id);

// Returns the name of the response file for `id`: "res-ID.json".
std::string responseFileName(std::string_view id);

// Returns whether `name` has the form of a response file: "res-", then
// anything, then ".json".
bool isResponseName(std::string_view name);

// Returns the ids a request is published under, tried in turn while the
// request name of the one before is taken: `id`, then `id` followed by
// "-2". A request file is never replaced.
std::array<std::string, 2> requestIdsToTry(std::string_view id);

// Returns whether passThroughCause finds a key: the request needs no answer.
bool passesThrough(std::string_view payload);

}  // namespace zel
