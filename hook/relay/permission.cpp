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

bool passesThrough(std::string_view payload) {
  const int64_t limit = toolInputKeyLimit(payload);
  return holds(interactiveTools, scanStringValue("tool_name", payload, limit)) ||
         holds(passthroughModes, scanStringValue("permission_mode", payload, limit));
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
  std::optional<std::string> id = scanStringValue("tool_use_id", *payload, std::nullopt);
  if (!id) {
    id = randomHex(8);
    if (!id) {
      return;
    }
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
