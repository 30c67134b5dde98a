#include "hook/payload/nesting.h"

#include <cstdint>

namespace zel {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool insideToolInput(std::string_view payload, size_t at) {
  constexpr std::string_view kKey = "tool_input";
  // What the bytes read so far say about the next ones.
  enum class Expect {
    anything,  // Any byte.
    colon,     // A "tool_input" key of the top-level object just ended.
    value,     // Its colon too: the next byte that is not blank opens its value.
  };
  int64_t depth = 0;            // Open braces and brackets.
  bool topLevelObject = false;  // Whether depth 1 is an object.
  int64_t inputDepth = 0;       // The depth inside the tool's input; 0 outside it.
  Expect expect = Expect::anything;
  size_t stringStart = 0;  // The offset of the open string's first byte.
  bool inString = false;
  bool escaped = false;
  for (size_t offset = 0; offset < payload.size(); ++offset) {
    if (offset == at) {
      return inputDepth != 0;
    }
    const char c = payload[offset];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        const std::string_view text = payload.substr(stringStart, offset - stringStart);
        if (depth == 1 && topLevelObject && text == kKey) {
          expect = Expect::colon;
        }
      }
      continue;
    }
    if (isBlank(c)) {
      continue;
    }
    const Expect before = expect;
    expect = Expect::anything;
    if (before == Expect::colon && c == ':') {
      expect = Expect::value;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        stringStart = offset + 1;
        break;
      case '{':
      case '[':
        ++depth;
        if (depth == 1) {
          topLevelObject = c == '{';
        }
        if (before == Expect::value && inputDepth == 0) {
          inputDepth = depth;
        }
        break;
      case '}':
      case ']':
        if (depth > 0) {
          if (depth == inputDepth) {
            inputDepth = 0;
          }
          --depth;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace zel
