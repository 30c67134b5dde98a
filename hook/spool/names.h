// The spool's vocabulary: how every entry of the spool directory is named,
// and how a name tells what it is. The hook, the doctor, the companion check
// and the tests' helpers all name entries through these functions; no other
// code spells a prefix or a suffix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::names {

// An event file's name begins so.
inline constexpr std::string_view eventPrefix = "evt-";
// A request file's name begins so.
inline constexpr std::string_view requestPrefix = "req-";
// A response file's name begins so.
inline constexpr std::string_view responsePrefix = "res-";
// Event, request and response files end so.
inline constexpr std::string_view itemSuffix = ".json";
// A request id gains this suffix for its one retry when its name is taken.
inline constexpr std::string_view retrySuffix = "-2";
// The dropped counter's name.
inline constexpr std::string_view droppedCounter = "dropped";
// The file on which a running companion holds a write lock to declare its
// presence.
inline constexpr std::string_view presenceFile = "alive";
// A temporary file's name begins so.
inline constexpr std::string_view temporaryPrefix = ".zel-hook-";
// A temporary file's name ends so.
inline constexpr std::string_view temporarySuffix = ".tmp";
// The suffix of ZEL_ATTENTION_FILE that the spool path does without.
inline constexpr std::string_view attentionSuffix = ".marker";
// The suffix that turns the attention file into the spool path.
inline constexpr std::string_view spoolSuffix = ".hooks";

// What an entry of the spool is, by its name alone.
enum class EntryKind {
  event,      // evt-NAME-ID.json
  request,    // req-ID.json
  response,   // res-ID.json
  counter,    // dropped
  presence,   // alive
  temporary,  // .zel-hook-PID-HEX.tmp
  other,      // Anything else: nothing of the hook's or of its companion's.
};

// Returns what the entry named `name` is.
EntryKind entryKind(std::string_view name);

// Returns whether an entry named `name` counts toward the spool quota: a
// waiting event or request.
bool countsTowardQuota(std::string_view name);

// Returns the event file name for `namePart` (already sanitised) and `id`:
// "evt-", `namePart`, "-", `id`, ".json".
std::string eventFile(std::string_view namePart, std::string_view id);

// The bytes an event file name holds besides its name part and its id.
inline constexpr size_t eventFileFixedSize = eventPrefix.size() + 1 + itemSuffix.size();

// Returns the request file name for `id`: "req-", `id`, ".json".
std::string requestFile(std::string_view id);

// Returns the response file name for `id`: "res-", `id`, ".json".
std::string responseFile(std::string_view id);

// Returns `id` followed by the retry suffix: the id of the one retry.
std::string retryId(std::string_view id);

// Returns the id that the request file name `name` carries ("req-ID.json"
// gives "ID"), or absent when `name` is no request file's name.
std::optional<std::string_view> requestId(std::string_view name);

// Returns the id that the response file name `name` carries, or absent when
// `name` is no response file's name.
std::optional<std::string_view> responseId(std::string_view name);

// Returns the name of the response that answers the request file `name`,
// or absent when `name` is no request file's name.
std::optional<std::string> responseForRequest(std::string_view name);

// Returns a temporary file name for process `pid` with the random
// hexadecimal digits `hex`: ".zel-hook-", `pid`, "-", `hex`, ".tmp".
std::string temporaryFile(long long pid, std::string_view hex);

// Returns the spool path that the attention file `attention` names: the
// value without a trailing ".marker" (only where the full stop starts a
// character of its own), followed by ".hooks". Empty `attention` gives "".
std::string spoolForAttention(std::string_view attention);

// Returns an attention file value that leads to `spool`, a path ending in
// ".hooks": the path with ".hooks" replaced by ".marker". Absent when
// `spool` does not end in ".hooks".
std::optional<std::string> attentionForSpool(std::string_view spool);

}  // namespace zel::names
