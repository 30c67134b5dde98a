// Event relay: a hook payload becomes one event file in the spool
// directory, wrapped in the hook-event envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Publishes `payload` as the event file "evt-NAME-ID.json" in `directory`,
// replacing any file of that name: NAME from sanitizedEventName(`named`), ID
// the payload's tool_use_id or 16 random hexadecimal digits. Over the spool
// quota the event is dropped and counted instead. Reports nothing.
void publishEvent(std::string_view named, std::string_view payload, std::string_view directory);

// Returns the item id of `payload`: its scanItemId, or else 16 random
// hexadecimal digits; absent when the random source fails.
std::optional<std::string> itemId(std::string_view payload);

// Returns the letters, marks and numbers of `name` (invalid UTF-8 dropped),
// at most the first 32 of them, or "unknown" when none is left.
std::string sanitizedEventName(std::optional<std::string_view> name);

// Returns the event file name for `namePart` and `id`, dropping scalars from
// the end of `namePart` (never the first) so the name fits in 255 bytes.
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
