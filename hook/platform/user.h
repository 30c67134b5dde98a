// The user the program acts for.
#pragma once

#include <sys/types.h>

namespace zel {

// Returns the effective user id. The program never changes it, so the
// value it started with holds for its whole life. Cannot fail.
uid_t effectiveUserId();

}  // namespace zel
