// The record of a run in the hook's place: the report appended to a file
// that nobody else can have prepared.
#pragma once

#include <string_view>

namespace zel::doctor {

// What appendRecord did.
enum class RecordOutcome {
  appended,          // The bytes were appended whole.
  symbolicLink,      // A symbolic link stands at the path; it was not followed.
  notRegular,        // Something other than a regular file stands there.
  foreignOwner,      // The file belongs to another user.
  writableByOthers,  // Its group or others may write to it.
  hardLinked,        // The file has more than one name (a hard link).
  unsafeWay,         // A directory on the way to it, or the one that holds it, is not
                     // one that only the user or root may change.
  failed,            // It could not be opened or written.
};

// Appends `bytes` to the file at `path`, creating it with mode 0600 when it
// is missing. The directory that holds it is walked to as the spool is
// (openTrustedDirectory), parents and links included, and the file opened
// in it by descriptor. Refuses, writing nothing, a symbolic link at `path`, anything
// but a regular file (without blocking on a FIFO), and an existing file that
// is not the effective user's, that its group or others may write to, or
// that has another name (a link count other than 1).
RecordOutcome appendRecord(std::string_view path, std::string_view bytes);

}  // namespace zel::doctor
