#include "hook/relay/permission.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "hook/io/io.h"
#include "hook/payload/scan.h"
#include "hook/relay/event.h"
#include "hook/relay/response.h"
#include "hook/spool/spool.h"

namespace zel {

namespace {

template <size_t N>
bool holds(const std::array<std::string_view, N>& set, const std::optional<std::string>& value) {
  return value && std::find(set.begin(), set.end(), *value) != set.end();
}

}  // namespace

PassThrough passThroughCause(std::string_view payload) {
  const int64_t limit = toolInputKeyLimit(payload);
  // permission_mode is looked for only when tool_name does not decide.
  if (std::optional<std::string> tool = scanStringValue("tool_name", payload, limit);
      holds(interactiveTools, tool)) {
    return {PassThroughKey::toolName, std::move(*tool)};
  }
  if (std::optional<std::string> mode = scanStringValue("permission_mode", payload, limit);
      holds(passthroughModes, mode)) {
    return {PassThroughKey::permissionMode, std::move(*mode)};
  }
  return {};
}

bool passesThrough(std::string_view payload) {
  return passThroughCause(payload).key != PassThroughKey::none;
}

void runPermission(const Arguments& arguments, const Environment& environment) {
  const std::optional<std::string> payload = readStandardInput();
  if (!payload || payload->empty()) {
    return;
  }
  const std::optional<std::string> directory = spoolDirectory(environment);
  if (!directory) {
    return;
  }
  if (passesThrough(*payload)) {
    publishEvent("PreToolUse", *payload, *directory);
    return;
  }
  if (dropIfOverQuota(*directory)) {
    return;
  }
  std::optional<std::string> id = itemId(*payload);
  if (!id) {
    return;
  }
  // A request file is never replaced: when its name is taken, one more try
  // under the id followed by "-2".
  WriteOutcome outcome = publish(*payload, *directory, "req-" + *id + ".json", true);
  if (outcome == WriteOutcome::exists) {
    *id += "-2";
    outcome = publish(*payload, *directory, "req-" + *id + ".json", true);
  }
  if (outcome != WriteOutcome::written) {
    return;
  }
  awaitResponse(*directory, *id, arguments);
}

}  // namespace zel
