// toolInputKeyLimit on fuzzed payloads.
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "hook/payload/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view payload = zel::fuzz::bytesOf(data, size);
  constexpr std::string_view kMarker = R"("tool_input")";
  const int64_t limit = zel::toolInputKeyLimit(payload);
  FUZZ_CHECK(limit >= 0 && limit <= static_cast<int64_t>(payload.size()));
  const auto at = static_cast<size_t>(limit);
  // The marker stands at the limit and nowhere before it, compared byte by
  // byte at every offset.
  bool earlier = false;
  for (size_t offset = 0; offset + kMarker.size() <= payload.size() && offset < at; ++offset) {
    earlier = earlier || payload.compare(offset, kMarker.size(), kMarker) == 0;
  }
  FUZZ_CHECK(!earlier);
  if (at < payload.size()) {
    FUZZ_CHECK(payload.compare(at, kMarker.size(), kMarker) == 0);
  } else {
    FUZZ_CHECK(payload.find(kMarker) == std::string_view::npos);
  }
  // No tool_name or permission_mode is seen at or past the marker.
  for (const std::string_view key : {"tool_name", "permission_mode"}) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    if (zel::scanStringValue(key, payload, limit)) {
      FUZZ_CHECK(payload.find(quoted) + quoted.size() <= at);
    }
  }
  return 0;
}
