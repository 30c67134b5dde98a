// Permission relay: a permission request either passes through as an event
// or becomes a request file whose response is awaited and relayed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Tools whose requests the host answers interactively itself.
inline constexpr std::array<std::string_view, 2> interactiveTools = {"AskUserQuestion",
                                                                     "ExitPlanMode"};

// Permission modes under which the host needs no answer.
inline constexpr std::array<std::string_view, 3> passthroughModes = {"auto", "acceptEdits",
                                                                     "bypassPermissions"};

// The key whose value lets a permission request pass through unanswered.
enum class PassThroughKey {
  none,            // Neither: the request needs an answer.
  toolName,        // tool_name is an interactive tool.
  permissionMode,  // permission_mode is a pass-through mode.
};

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

// Returns whether passThroughCause finds a key: the request needs no answer.
bool passesThrough(std::string_view payload);

}  // namespace zel
