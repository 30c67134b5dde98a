// The spool directory: where the program and the companion application
// meet. Files appear there complete, by rename or link of a synced
// temporary file; small files are read back under a byte cap; a quota bounds
// how many items wait there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hook/process.h"

namespace zel {

// The result of publish.
enum class WriteOutcome {
  written,  // The final name now holds exactly the given bytes.
  exists,   // Exclusive publication only: the name was taken; it is untouched.
  failed,   // Anything else; nothing under the final name changed.
};

// More counted entries than this in the spool directory drop a new item.
constexpr int64_t spoolQuota = 1000;

// Returns the spool directory named by ZEL_ATTENTION_FILE in `environment`:
// the value without a trailing ".marker", followed by ".hooks". Absent when
// the variable is missing or empty, when that path is not a directory itself
// (a symbolic link to one is refused), or when the directory is not
// trustedSpool.
std::optional<std::string> spoolDirectory(const Environment& environment);

// Returns whether a file owned by `owner` may be believed: it belongs to the
// effective user or to root. Whatever another user placed is never read.
bool trustedOwner(uid_t owner);

// Returns whether a directory with `owner` and permission bits `mode` may
// serve as the spool directory: a trustedOwner, and neither its group nor
// others may write to it, so nobody else can place or replace entries.
bool trustedSpool(uid_t owner, mode_t mode);

// Publishes `data` as `directory`/`name` through a synced temporary file in
// the same directory. With `exclusive` the file is linked into place only if
// the name is free (exists otherwise); without, it replaces the name by
// rename. Returns failed on any other error. Never leaves a temporary file
// behind.
WriteOutcome publish(std::string_view data, std::string_view directory, std::string_view name,
                     bool exclusive);

// Publishes the concatenation of `pieces` as publish does with one piece of
// data. The pieces are written one after another: no joined copy is made.
WriteOutcome publishPieces(std::span<const std::string_view> pieces, std::string_view directory,
                           std::string_view name, bool exclusive);

// Returns a fresh temporary file name: ".zel-hook-", the process id, "-",
// 8 random hexadecimal digits, ".tmp". Absent when the random source fails.
std::optional<std::string> temporaryName();

// Returns 2 * `bytes` lowercase hexadecimal digits from the secure random
// source; empty text when `bytes` is 0 or less. Absent when the source fails.
std::optional<std::string> randomHex(int64_t bytes);

// Returns the whole content of the regular file at `path`, or absent when it
// cannot be opened without following a symbolic link, is not a regular file
// (a FIFO or device is refused without blocking), has no trustedOwner,
// cannot be read, or holds more than `cap` bytes.
std::optional<std::string> readFileCapped(std::string_view path, int64_t cap);

// Returns the number of entries in `directory` whose names begin with "evt-"
// or "req-"; 0 when it cannot be listed. Listing stops once the count passes
// `stopAfter`, so the result is exact only up to `stopAfter` + 1.
int64_t spoolFileCount(std::string_view directory, int64_t stopAfter = INT64_MAX);

// Raises the counter in `directory`/dropped by one, replacing the file whole.
// A missing or unreadable counter starts again from 0; the largest value
// stays as it is. Failures go unreported.
void bumpDroppedCounter(std::string_view directory);

// Applies the quota before an item is published: when `directory` holds more
// than spoolQuota counted entries, bumps the dropped counter and returns true
// (the caller drops the item); otherwise returns false.
bool dropIfOverQuota(std::string_view directory);

// Returns the integer that counter text `bytes` holds: valid UTF-8, white
// space and line breaks at both ends ignored, an optional sign, ASCII digits,
// within the signed 64-bit range. Absent for anything else.
std::optional<int64_t> parseCounter(std::string_view bytes);

}  // namespace zel
