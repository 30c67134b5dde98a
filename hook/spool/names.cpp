#include "hook/spool/names.h"

#include <charconv>

#include "hook/platform/unicode.h"

namespace zel::names {

namespace {

// Returns `prefix`, `middle` and `suffix` joined.
std::string joined(std::string_view prefix, std::string_view middle, std::string_view suffix) {
  std::string name;
  name.reserve(prefix.size() + middle.size() + suffix.size());
  name += prefix;
  name += middle;
  name += suffix;
  return name;
}

// Returns what lies between `prefix` and `suffix` in `name`, or absent when
// `name` does not begin and end so (the two may not overlap).
std::optional<std::string_view> between(std::string_view name, std::string_view prefix,
                                        std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

EntryKind entryKind(std::string_view name) {
  if (between(name, eventPrefix, itemSuffix)) {
    return EntryKind::event;
  }
  if (between(name, requestPrefix, itemSuffix)) {
    return EntryKind::request;
  }
  if (between(name, responsePrefix, itemSuffix)) {
    return EntryKind::response;
  }
  if (name == droppedCounter) {
    return EntryKind::counter;
  }
  if (name == presenceFile) {
    return EntryKind::presence;
  }
  if (between(name, temporaryPrefix, temporarySuffix)) {
    return EntryKind::temporary;
  }
  return EntryKind::other;
}

bool countsTowardQuota(std::string_view name) {
  // A waiting item is counted by its prefix alone, whatever follows: an
  // entry a companion left half-named still takes a place.
  return name.starts_with(eventPrefix) || name.starts_with(requestPrefix);
}

std::string eventFile(std::string_view namePart, std::string_view id) {
  std::string name;
  name.reserve(eventFileFixedSize + namePart.size() + id.size());
  name += eventPrefix;
  name += namePart;
  name += '-';
  name += id;
  name += itemSuffix;
  return name;
}

std::string requestFile(std::string_view id) {
  return joined(requestPrefix, id, itemSuffix);
}

std::string responseFile(std::string_view id) {
  return joined(responsePrefix, id, itemSuffix);
}

std::string retryId(std::string_view id) {
  return joined({}, id, retrySuffix);
}

std::optional<std::string_view> requestId(std::string_view name) {
  return between(name, requestPrefix, itemSuffix);
}

std::optional<std::string_view> responseId(std::string_view name) {
  return between(name, responsePrefix, itemSuffix);
}

std::optional<std::string> responseForRequest(std::string_view name) {
  const std::optional<std::string_view> id = requestId(name);
  if (!id) {
    return std::nullopt;
  }
  return responseFile(*id);
}

std::string temporaryFile(long long pid, std::string_view hex) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, pid).ptr;
  std::string name;
  name.reserve(temporaryPrefix.size() + (end - digits) + 1 + hex.size() + temporarySuffix.size());
  name += temporaryPrefix;
  name.append(digits, end);
  name += '-';
  name += hex;
  name += temporarySuffix;
  return name;
}

std::string spoolForAttention(std::string_view attention) {
  if (attention.empty()) {
    return {};
  }
  // ".marker" is a suffix only when it ends the value as whole characters: a
  // Prepend character right before the full stop would join with it into
  // one user-perceived character.
  if (attention.ends_with(attentionSuffix) &&
      !endsWithPrepend(attention.substr(0, attention.size() - attentionSuffix.size()))) {
    attention.remove_suffix(attentionSuffix.size());
  }
  return joined({}, attention, spoolSuffix);
}

std::optional<std::string> attentionForSpool(std::string_view spool) {
  if (!spool.ends_with(spoolSuffix)) {
    return std::nullopt;
  }
  spool.remove_suffix(spoolSuffix.size());
  return joined({}, spool, attentionSuffix);
}

}  // namespace zel::names
