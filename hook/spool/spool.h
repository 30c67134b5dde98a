// The spool directory: where the program and the companion application
// meet. Files appear there complete, by rename or link of a synced
// temporary file; small files are read back under a byte cap; a quota bounds
// how many items wait there.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Why lookUpSpool found no usable spool directory.
enum class SpoolRefusal {
  none,                // The spool directory is usable.
  unset,               // ZEL_ATTENTION_FILE is not in the environment.
  empty,               // ZEL_ATTENTION_FILE is empty text.
  noWorkingDirectory,  // The path is relative and the working directory has no name.
  missing,             // `at` cannot be looked at (lstat failed with `error`).
  notDirectory,        // `at` is neither a directory nor, on the way, a link.
  symbolicLink,        // `at`, the spool itself, is a symbolic link.
  foreignOwner,        // `at`, a directory on the way or the spool, is another user's.
  writableByOthers,    // `at` may be written by its group or others (and is not
                       // a sticky directory on the way).
  foreignEntry,        // `at` stands in a sticky directory on the way and is
                       // another user's, who could replace it.
  linkUnreadable,      // The symbolic link `at` cannot be read (readlink failed
                       // with `error`, or its target is too long).
  tooManyLinks,        // More than maxLinksOnTheWay links; `at` is the one too many.
  foreignMount,        // `at`, on the way or the spool, is the root of a file system
                       // that another user mounted (`owner`), who decides what
                       // owners and modes it reports.
  mountUnknown,        // `at` is the root of a file system of a kind users may mount,
                       // and who mounted it cannot be told (`error`).
};

// The most symbolic links followed on the way to the spool.
constexpr int maxLinksOnTheWay = 40;

// What lookUpSpool decided, and about which entry.
struct SpoolLookup {
  SpoolRefusal refusal = SpoolRefusal::none;
  std::string candidate;  // The spool path formed from the variable; empty when unset or empty.
  std::string at;         // The physical path the refusal is about; the spool when usable.
  bool atSpool = false;   // Whether `at` is the spool itself rather than an entry on the way.
  uid_t owner = 0;        // `at`'s owner, when its status was read.
  mode_t mode = 0;        // `at`'s type and permission bits, when its status was read.
  int error = 0;          // The error number of the call that failed, where one did.
};

// Forms the spool path from ZEL_ATTENTION_FILE in `environment`
// (names::spoolForAttention) and walks to it from
// "/" (from the working directory for a relative value), one lstat an entry.
// Every directory on the way must be trustedDirectory, an entry of a sticky
// one must have a trustedOwner, links on the way are followed by hand (".."
// is the physical parent) and checked alike, and the spool itself must be a
// directory, not a link, and trustedSpool. Where the way enters another
// file system of a kind an unprivileged user may mount (see mountOrigin), it
// must have been mounted by the effective user or root. Returns the first
// refusal met, or SpoolRefusal::none.
SpoolLookup lookUpSpool(const Environment& environment);

// Looks up the spool as lookUpSpool does, but goes on past each refused
// directory, entry or mount on the way as if it were accepted, so that all
// of them can be mended at once. Returns every refusal met, in the order of
// the walk (unset and empty give one); empty when the spool is usable. The
// walk still ends where it cannot go through: an entry that is missing or
// not a directory, an unreadable link, too many links.
std::vector<SpoolLookup> lookUpSpoolEveryRefusal(const Environment& environment);

// Returns the spool path of lookUpSpool (the candidate, as formed), or absent
// for any refusal.
std::optional<std::string> spoolDirectory(const Environment& environment);

// Returns whether a file owned by `owner` may be believed: it belongs to the
// effective user or to root. Whatever another user placed is never read.
bool trustedOwner(uid_t owner);

// The permission bits by which a file's group or others may write to it.
inline constexpr mode_t writableByOthersBits = S_IWGRP | S_IWOTH;

// Returns whether a directory with `owner` and permission bits `mode` may
// serve as the spool directory: a trustedOwner, and neither its group nor
// others may write to it, so nobody else can place or replace entries.
bool trustedSpool(uid_t owner, mode_t mode);

// Returns whether a directory on the way to the spool, with `owner` and
// `mode`, keeps others from changing what lies below it: a trustedOwner,
// and writable by nobody else unless sticky (then only the owner of an entry
// may move it, so its entries must be checked in their turn).
bool trustedDirectory(uid_t owner, mode_t mode);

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

// Returns a fresh temporary file name (names::temporaryFile) for this
// process with 8 random hexadecimal digits. Absent when the random source
// fails.
std::optional<std::string> temporaryName();

// Why a file in the spool is not read.
enum class FileRefusal {
  none,          // The file is read.
  missing,       // It cannot be opened (open failed with `error`; ENOENT: there is none).
  symbolicLink,  // It is a symbolic link, which is never followed.
  notRegular,    // It is a directory, a FIFO, a device or a socket.
  foreignOwner,  // It has no trustedOwner.
  unreadable,    // A read failed (with `error`).
  overCap,       // It holds more bytes than the cap.
};

// What readFileCappedWithReason read, or why it read nothing.
struct CappedRead {
  std::optional<std::string> content;  // Absent unless refusal is none.
  FileRefusal refusal = FileRefusal::none;
  int error = 0;  // The error number of the open or read that failed.
};

// Returns why a file whose status (lstat or fstat) is `status` would not be
// read: a symbolic link, not a regular file, or another user's; none when
// it would be.
FileRefusal fileRefusal(const struct stat& status);

// Reads the file at `path` as readFileCapped does, and says why when it
// reads nothing.
CappedRead readFileCappedWithReason(std::string_view path, int64_t cap);

// Returns the whole content of the regular file at `path`, or absent when it
// cannot be opened without following a symbolic link, is not a regular file
// (a FIFO or device is refused without blocking), has no trustedOwner,
// cannot be read, or holds more than `cap` bytes.
std::optional<std::string> readFileCapped(std::string_view path, int64_t cap);

// What listSpool saw.
struct SpoolListing {
  bool opened = false;  // Whether the directory could be opened for listing.
  int error = 0;        // The error of the open or of the read of the listing that failed;
                        // 0 when the listing reached its end or stopped.
  int64_t counted = 0;  // Entries that names::countsTowardQuota, as far as the listing got.
};

// Called by listSpool with the listed directory's descriptor and each entry.
using SpoolEntryVisitor = std::function<void(int listing, const struct dirent& entry)>;

// Lists `directory` (opened without following a link) and counts its
// entries that names::countsTowardQuota, handing each entry to `visit` when given.
// Listing stops once the count passes `stopAfter`, so the count is exact
// only up to `stopAfter` + 1; a read of the listing that fails ends it with
// what was counted so far.
SpoolListing listSpool(std::string_view directory, int64_t stopAfter,
                       const SpoolEntryVisitor& visit = nullptr);

// Returns listSpool's count for `directory`: 0 when it cannot be listed.
int64_t spoolFileCount(std::string_view directory, int64_t stopAfter = INT64_MAX);

// Returns whether `counted` entries that count toward the quota are more
// than spoolQuota, so that a new item is dropped.
bool overQuota(int64_t counted);

// Returns whether `directory` is overQuota, counting no further than needed.
// Changes nothing.
bool spoolOverQuota(std::string_view directory);

// The most bytes of the dropped counter that are read.
constexpr int64_t droppedCounterCap = 64;

// The dropped counter as bumpDroppedCounter reads it.
struct CounterReading {
  CappedRead read;               // The counter file in `directory`, read under droppedCounterCap.
  std::optional<int64_t> value;  // Its parseCounter value; absent when unread or malformed.
};

// Reads the counter file (names::droppedCounter) in `directory` as
// bumpDroppedCounter does. Changes nothing.
CounterReading readDroppedCounter(std::string_view directory);

// Raises the counter file in `directory` by one, replacing the file whole.
// A missing or unreadable counter starts again from 0; the largest value
// stays as it is. Failures go unreported.
void bumpDroppedCounter(std::string_view directory);

// Applies the quota before an item is published: when spoolOverQuota, bumps
// the dropped counter and returns true (the caller drops the item);
// otherwise returns false.
bool dropIfOverQuota(std::string_view directory);

// Returns the integer that counter text `bytes` holds: valid UTF-8, white
// space and line breaks at both ends ignored, an optional sign, ASCII digits,
// within the signed 64-bit range. Absent for anything else.
std::optional<int64_t> parseCounter(std::string_view bytes);

}  // namespace zel
