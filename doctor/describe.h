// Words for what the doctor found: modes, kinds of file, ages, sizes and
// shell commands that the user may paste.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::doctor {

// Returns `text` as one shell word: unchanged when it holds only characters
// that need no quoting, otherwise in single quotes (a quote inside becomes
// '\''). Empty text gives ''.
std::string shellQuoted(std::string_view text);

// Returns the permission bits of `mode`, with the set-id and sticky bits, as
// four octal digits, such as "0755" or "1777".
std::string octalMode(mode_t mode);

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
