// Where a key stands in the payload's nesting: whether it lies inside the
// tool's own input, which whoever steers the agent may choose.
#pragma once

#include <cstddef>
#include <string_view>

namespace zel {

// Returns whether offset `at` of `payload` lies inside the value of a
// "tool_input" key of the top-level object (an object or an array, at any
// depth within it). Strings are skipped with their escapes, braces and
// brackets are counted; a value that is never closed runs to the end. The
// key is compared as written, without decoding escapes. False for an offset
// outside such a value, or past the payload's end.
bool insideToolInput(std::string_view payload, size_t at);

}  // namespace zel
