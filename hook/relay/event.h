// Event relay: a hook payload becomes one event file in the spool
// directory, wrapped in the hook-event envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/relay/invocation.h"

namespace zel {

// The random bytes of an id drawn for a payload without a usable
// tool_use_id: twice as many hexadecimal digits.
inline constexpr int64_t randomIdBytes = 8;

// Returns the item id of `payload`: its scanItemId, or else randomIdBytes
// random bytes in hexadecimal; absent when the random source fails.
std::optional<std::string> itemId(std::string_view payload);

// Where itemId takes an id from.
enum class IdSource {
  text,       // A tool_use_id of the request itself.
  toolInput,  // A tool_use_id inside the tool's input (insideToolInput), which
              // whoever steers the agent may choose.
  random,     // No usable tool_use_id: the id is drawn at random.
};

// The id itemId would take, and where from, without drawing one.
struct IdOrigin {
  IdSource source = IdSource::random;
  std::string id;  // The scanned id; empty for IdSource::random.
};

// Returns where itemId takes the id of `payload` from, and the id unless it
// would be drawn at random. Draws nothing.
IdOrigin itemIdOrigin(std::string_view payload);

// Returns the letters, marks and numbers of `name` (invalid UTF-8 dropped),
// at most the first 32 of them, or defaultEventName when none is left.
std::string sanitizedEventName(std::optional<std::string_view> name);

// Returns the event file name (names::eventFile) for `namePart` and `id`,
// dropping scalars from the end of `namePart` (never the first) so the name
// fits in 255 bytes.
std::string eventFileName(std::string_view namePart, std::string_view id);

// Returns `seconds` since the epoch as whole milliseconds, truncated toward
// zero; clamped to the signed 64-bit range, 0 for NaN.
int64_t epochMilliseconds(double seconds);

// Returns the head of the hook-event envelope {"zel":1,"t":T,"p":PAYLOAD},
// up to and including "p": ; eventEnvelopeBody and a closing brace follow.
std::string eventEnvelopeHead(int64_t milliseconds);

// Returns the envelope's PAYLOAD: the payload's bytes unchanged, or null in
// place of an empty payload.
std::string_view eventEnvelopeBody(std::string_view payload);

}  // namespace zel
