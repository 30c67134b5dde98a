// The flags with which the program opens files in the spool directory. The
// same values serve on macOS and Linux; the notes say what each one
// guarantees on both, since the code relies on exactly that.
//
// O_NOFOLLOW: the open fails when the last component of the path is a
//   symbolic link, with ELOOP on macOS and Linux. The refusal never depends
//   on the error number, but the report of it does: hook/spool/read.cpp and
//   doctor/record.cpp name a link only on ELOOP, so on a system that answers
//   EMLINK (FreeBSD) a link is still refused, reported as a missing file or a
//   failed write. Links in earlier components are followed. macOS also has O_NOFOLLOW_ANY, which
//   refuses links anywhere in the path; it is deliberately not used, as the
//   spool directory may be reached through a link.
// O_NONBLOCK: opening a FIFO that has no writer returns at once instead of
//   waiting for one, on both systems; the reader then refuses every file
//   that is not regular. On a regular file it changes nothing in practice,
//   and should a read ever answer EAGAIN, the reader waits and reads again.
// O_EXCL with O_CREAT: fails with EEXIST when anything, a dangling symbolic
//   link included, has the name (POSIX; the same on both).
// O_DIRECTORY and O_CLOEXEC: POSIX 2008, present on both.
//
// Paths are opened with openat(AT_FDCWD, ...), never open(): musl's open
// follows every open with O_CLOEXEC by an fcntl that sets the flag again
// (for kernels older than the flag), one system call more each time; its
// openat passes the flags to the kernel as they are. With glibc both are
// one openat system call; on macOS each is one system call of its own.
#pragma once

#include <fcntl.h>

namespace zel {

// Creates a temporary file for publication: write-only, never an existing
// name, never through a link.
inline constexpr int publishOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Opens a file to read it under a cap: never through a link, never waiting
// on a FIFO.
inline constexpr int readOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens the spool directory to list it: only a directory, never a link.
inline constexpr int listOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace zel
