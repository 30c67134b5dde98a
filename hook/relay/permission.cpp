#include "hook/relay/permission.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "hook/io/io.h"
#include "hook/payload/scan.h"
#include "hook/relay/event.h"
#include "hook/relay/response.h"
#include "hook/spool/presence.h"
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

std::string requestFileName(std::string_view id) {
  std::string name = "req-";
  name += id;
  name += ".json";
  return name;
}

std::string responseFileName(std::string_view id) {
  std::string name = "res-";
  name += id;
  name += ".json";
  return name;
}

bool isResponseName(std::string_view name) {
  return name.starts_with("res-") && name.ends_with(".json");
}

std::array<std::string, 2> requestIdsToTry(std::string_view id) {
  std::string second(id);
  second += "-2";
  return {std::string(id), std::move(second)};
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
    publishEvent(passThroughEventName, *payload, *directory);
    return;
  }
  // A companion that declared its presence and is no longer running
  // answers nothing: the host asks in its own interface at once.
  const Presence presence = lookAtPresence(*directory).presence;
  if (presence == Presence::notHeld) {
    return;
  }
  if (dropIfOverQuota(*directory)) {
    return;
  }
  const std::optional<std::string> id = itemId(*payload);
  if (!id) {
    return;
  }
  for (const std::string& tried : requestIdsToTry(*id)) {
    const WriteOutcome outcome = publish(*payload, *directory, requestFileName(tried), true);
    if (outcome == WriteOutcome::written) {
      awaitResponse(*directory, tried, arguments, presence == Presence::held);
      return;
    }
    if (outcome != WriteOutcome::exists) {
      return;
    }
  }
}

}  // namespace zel
