/*
 * Reads the command line once. The verb picks whether an event name or a wait is read next. The
 * wait comes from the first "--wait" option, parsed with strtod and then checked for being finite,
 * positive and at most longestWait.
 */
#include "hook/relay/invocation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zel {

namespace {

// These are the six characters that strtod would skip in the POSIX locale. Rejecting them up front
// keeps " 30" or "\t30" from reading as 30.
bool isLeadingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

Invocation readInvocation(const Arguments& arguments) {
  Invocation invocation;
  invocation.verb = verbOf(arguments);
  switch (invocation.verb) {
    case Verb::event:
      invocation.eventName = arguments.size() > 1 ? arguments[1] : defaultEventName;
      break;
    case Verb::permission:
      // Verb::permission means element 0 exists, so subspan(1) is in range. Dropping the verb
      // keeps a first argument of "--wait" from counting as the option.
      invocation.wait = readWait(std::span(arguments).subspan(1));
      break;
    case Verb::none:
      break;
  }
  return invocation;
}

WaitReading readWait(std::span<const std::string_view> options) {
  // Only the first "--wait" counts: an unreadable value there is not retried against a later one.
  const auto option = std::find(options.begin(), options.end(), "--wait");
  if (option == options.end() || option + 1 == options.end()) {
    return {defaultWait, WaitSource::missing, {}};
  }
  const WaitReading unreadable{defaultWait, WaitSource::unreadable, *(option + 1)};
  // strtod needs a NUL-terminated string, which a string_view does not guarantee, so the value is
  // copied.
  const std::string value(*(option + 1));
  if (value.empty() || isLeadingBlank(value.front())) {
    return unreadable;
  }
  // The program never calls setlocale, so strtod reads in the POSIX locale.
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  // "30s" and "30 " leave end on a trailing character. "0x" parses only the 0, so end rests on the
  // x.
  if (end == value.c_str() || *end != '\0') {
    return unreadable;
  }
  // !(seconds > 0) rejects 0, -0, negatives and NaN. isfinite rejects "inf" and values like 1e400
  // that overflow to infinity.
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    return unreadable;
  }
  // "1e3" reads as 1000 and comes back as 600, marked clamped.
  if (seconds > longestWait) {
    return {longestWait, WaitSource::clamped, unreadable.value};
  }
  return {seconds, WaitSource::taken, unreadable.value};
}

}  // namespace zel
