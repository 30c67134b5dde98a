// Capture of the payload from standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel {

// The most payload bytes the program accepts.
constexpr int64_t inputCap = 1048576;

// Returns all of standard input up to its end, possibly empty. Absent when
// it passes inputCap bytes (the rest stays unread) or a read fails.
std::optional<std::string> readStandardInput();

}  // namespace zel
