// The hook's command line, read once at the top: the verb, the event name
// and the wait. Nothing below main looks at the arguments again.
#pragma once

#include <span>
#include <string_view>

#include "hook/process.h"

namespace zel {

// The wait without a readable "--wait", and the longest wait, in seconds.
constexpr double defaultWait = 125;
constexpr double longestWait = 600;

// Where the wait of readWait comes from.
enum class WaitSource {
  missing,     // No "--wait", or nothing after it: the default.
  unreadable,  // A value that is no number greater than 0: the default.
  clamped,     // A number above the longest wait: the longest wait.
  taken,       // The number as given.
};

// The wait that readWait found, and where it came from.
struct WaitReading {
  double seconds = defaultWait;
  WaitSource source = WaitSource::missing;
  std::string_view value;  // The value after "--wait"; empty when missing.
};

// The event name when the command line gives none, and the name part of an
// event file when nothing of the given name is kept.
inline constexpr std::string_view defaultEventName = "unknown";

// What the command line asks of the hook.
struct Invocation {
  Verb verb = Verb::none;
  std::string_view eventName;  // Verb::event: the argument after the verb, or defaultEventName.
  WaitReading wait;            // Verb::permission: the wait of "--wait".
};

// Returns what `arguments` (the verb first, as argumentsFrom gives them) ask
// for. Views point into `arguments`' text.
Invocation readInvocation(const Arguments& arguments);

// Returns the wait in seconds from the value after the first "--wait" in
// `options` (the arguments after the verb), read as POSIX strtod does in the
// POSIX locale: a number greater than 0 and finite, at most longestWait.
// Returns defaultWait for a missing, empty, blank-led, unparsable or partly
// parsed value, or one out of range; the source says which.
WaitReading readWait(std::span<const std::string_view> options);

}  // namespace zel
