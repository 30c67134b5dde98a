// Realistic hook payloads of an exact size for the benchmarks: a host's
// PostToolUse or PermissionRequest document whose tool input carries a
// source file as escaped JSON text, with tool_use_id as the last member so
// that a key search has to pass over the whole payload.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::bench {

// Returns a payload of exactly `size` bytes with `mode` as permission_mode
// and `event` as hook_event_name; empty for 0. Sizes too small for the
// document's fixed parts give that many spaces.
inline std::string payload(size_t size, std::string_view mode, std::string_view event) {
  std::string head = R"({"session_id":"6f1c2a9e-3b7d-4e21-9c55-0d8e1f2a3b4c",)"
                     R"("transcript_path":"/home/dev/.agent/sessions/6f1c2a9e.jsonl",)"
                     R"("cwd":"/home/dev/project","permission_mode":")";
  head += mode;
  head += R"(","hook_event_name":")";
  head += event;
  head += R"(","tool_name":"Write","tool_input":{"file_path":"/home/dev/project/src/main.cpp",)"
          R"("content":")";
  constexpr std::string_view kTail = R"("},"tool_use_id":"toolu_01Bench7f"})";
  if (size == 0) {
    return {};
  }
  if (size < head.size() + kTail.size()) {
    return std::string(size, ' ');
  }
  // A few lines of C++ as JSON string content: escaped quotes and line ends.
  constexpr std::string_view kLines =
      R"(static int lookup(const Table& table, std::string_view key) {\n)"
      R"(  if (key == \"tool_use_id\" || key.empty()) {\n)"
      R"(    std::printf(\"missing %s\\n\", \"key\");\n)"
      R"(    return -1;\n  }\n  return table.find(key)->second;\n}\n\n)";
  const size_t room = size - head.size() - kTail.size();
  std::string text = head;
  text.reserve(size);
  while (text.size() - head.size() + kLines.size() <= room) {
    text += kLines;
  }
  text += kLines.substr(0, room - (text.size() - head.size()));
  // A cut inside an escape would leave a lone backslash before the closing
  // quote; blank out trailing backslashes of odd count.
  size_t backslashes = 0;
  while (backslashes < text.size() - head.size() && text[text.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  if (backslashes % 2 == 1) {
    text.back() = ' ';
  }
  text += kTail;
  return text;
}

}  // namespace zel::bench
