// Room in a regular file, taken before bytes are written into it, so that a
// write into a file the program must leave as it was cannot fail part-way
// for want of space.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace zel {

// What reserveSpace did.
enum class Reservation {
  reserved,     // The space is the file's: writing there needs no more.
  unsupported,  // The file system (or platform) cannot reserve space.
  failed,       // It refused: no room (ENOSPC), a quota, anything else.
};

// Reserves the bytes from `offset` to `offset` + `length` of the regular file
// open at `descriptor` without changing its size: Linux fallocate with
// FALLOC_FL_KEEP_SIZE, macOS F_PREALLOCATE past the end.
Reservation reserveSpace(int descriptor, off_t offset, size_t length);

// Returns whether the regular file open at `descriptor`, whose status is
// `status`, only takes appended bytes (chattr +a on Linux, UF_APPEND or
// SF_APPEND on macOS): it can then never be cut back. Taken as true when it
// cannot be told.
bool appendOnly(int descriptor, const struct stat& status);

}  // namespace zel
