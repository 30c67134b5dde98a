// insideToolInput on fuzzed payloads, and on payloads built around fuzzed
// string contents whose answer is known.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "hook/payload/nesting.h"

namespace {

// The most key offsets of one input that are checked.
constexpr int kOffsets = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view payload = zel::fuzz::bytesOf(data, size);
  FUZZ_CHECK(!zel::insideToolInput(payload, payload.size()));

  // At each quote: the answer depends only on the bytes before the offset,
  // and is never yes before a "tool_input" key has appeared.
  int checked = 0;
  for (size_t at = payload.find('"'); at != std::string_view::npos && checked < kOffsets;
       at = payload.find('"', at + 1), ++checked) {
    const bool inside = zel::insideToolInput(payload, at);
    std::string cut(payload.substr(0, at));
    const bool beforeMarker = cut.find(R"("tool_input")") == std::string::npos;
    cut += '"';
    FUZZ_CHECK(zel::insideToolInput(cut, at) == inside);
    FUZZ_CHECK(!(inside && beforeMarker));
  }

  // The input as the content of a string in the tool's input: whatever
  // braces, brackets or keys it holds, a tool_use_id before the input
  // closes is inside, and one after it is not.
  std::string text(payload);
  std::erase_if(text, [](char c) { return c == '"' || c == '\\'; });
  const std::string within = R"({"tool_input":{"s":")" + text + R"(","tool_use_id":"x"}})";
  const std::string after = R"({"tool_input":{"s":")" + text + R"("},"tool_use_id":"x"})";
  for (const auto& [built, expected] : {std::pair(within, true), std::pair(after, false)}) {
    // The last key is the one built in; the text may hold the same name.
    const size_t key = built.rfind(R"("tool_use_id")");
    FUZZ_CHECK(zel::insideToolInput(built, key) == expected);
  }
  return 0;
}
