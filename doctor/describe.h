// Words for what the doctor found: who may write, kinds of file, ages and
// sizes. Shell words and modes come from the shared text helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::doctor {

// Returns who besides the owner may write, from `mode`: "its group",
// "others", "its group and others", or empty text for nobody.
std::string otherWriters(mode_t mode);

// Returns the kind of file `mode` describes with its article, such as
// "a directory" or "a FIFO".
std::string fileKind(mode_t mode);

// Returns a duration such as "45 s", "12 min", "3 h 5 min" or "2 d 4 h";
// "0 s" for 0 or less.
std::string durationText(int64_t seconds);

// Returns `count` with thousands separators, such as "1,048,576".
std::string groupedNumber(int64_t count);

// Returns the system's description of error number `error`.
std::string errorText(int error);

}  // namespace zel::doctor
