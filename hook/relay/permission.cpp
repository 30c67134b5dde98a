/*
 * Decides whether a permission request can pass through unanswered. tool_name and permission_mode
 * are read as strings only up to the offset that toolInputKeyLimit gives, and tool_name is checked
 * before permission_mode.
 */
#include "hook/relay/permission.h"

#include <algorithm>
#include <optional>
#include <string>

#include "hook/payload/scan.h"

namespace zel {

namespace {

// An absent value never matches, and the comparison is exact and case-sensitive.
template <size_t N>
bool holds(const std::array<std::string_view, N>& set, const std::optional<std::string>& value) {
  return value && std::find(set.begin(), set.end(), *value) != set.end();
}

}  // namespace

PassThrough passThroughCause(std::string_view payload) {
  // Both scans stop at the same limit, so names nested inside the tool input are not read.
  const int64_t limit = toolInputKeyLimit(payload);
  PassThrough cause;
  cause.toolName = scanStringValue("tool_name", payload, limit);
  cause.permissionMode = scanStringValue("permission_mode", payload, limit);
  // tool_name decides first.
  if (holds(interactiveTools, cause.toolName)) {
    cause.key = PassThroughKey::toolName;
    cause.value = *cause.toolName;
  } else if (holds(passthroughModes, cause.permissionMode)) {
    cause.key = PassThroughKey::permissionMode;
    cause.value = *cause.permissionMode;
  }
  return cause;
}

bool passesThrough(std::string_view payload) {
  return passThroughCause(payload).key != PassThroughKey::none;
}

}  // namespace zel
