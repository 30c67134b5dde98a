// Descriptor I/O: standard input and output as the host hands them over,
// which may be pipes, files, terminals or sockets, blocking or not. Reads and
// writes go on after EINTR, and wait for a non-blocking descriptor to be
// ready, so that a payload is read whole and an answer written whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// The most payload bytes the program accepts.
constexpr int64_t inputCap = 1048576;

// Returns all of standard input up to its end, possibly empty. Absent when
// it passes inputCap bytes (the rest stays unread) or a read fails.
std::optional<std::string> readStandardInput();

// Reads `descriptor` to its end, waiting for a non-blocking one to become
// readable. Returns the bytes, or absent when they pass `cap` or a read
// fails (EINTR is repeated). Reads 16 KiB at a time into a buffer on the
// stack; once a read fills it, 64 KiB at a time into one on the heap, so it
// may hold up to `cap` + 64 KiB before it gives up.
// With `fromHost` (a descriptor the host holds open, such as standard input),
// signals held back by holdEndingSignals are let in before any read that
// could wait, so that a host that never closes it can still end the program.
std::optional<std::string> readAllCapped(int descriptor, int64_t cap, bool fromHost = false);

// Writes all of `bytes` to `descriptor`, repeating after EINTR and waiting
// for a non-blocking descriptor to take more. Returns false on any other
// error or a write that makes no progress; true when there was nothing to
// write.
bool writeFully(int descriptor, std::string_view bytes);

// Writes `pieces` to `descriptor` one after the other, as writeFully writes
// one, but with one writev for all of them where the descriptor takes them
// at once: an envelope's head, payload and tail cost one system call.
bool writePiecesFully(int descriptor, std::span<const std::string_view> pieces);

// Writes `bytes` to `descriptor`, standard output, as the host's answer. On
// a regular file the answer lands whole or not at all, and the file is left
// as it was otherwise: nothing is written when the file-size limit would cut
// it, or when it would write over bytes of the file that the descriptor
// cannot read back (a write-only one); the bytes it writes over are kept
// first, and a write that still fails part-way (a full disk) is undone: those
// bytes are put back, and the size and offset set back to what they were.
// The signals that end the program wait until then. Any other descriptor (a
// pipe, terminal or socket) gets writeFully. Returns whether every byte was
// written.
bool writeWholeOrNothing(int descriptor, std::string_view bytes);

// What awaitReady waits for.
enum class Readiness {
  readable,  // A read would not block: bytes are there, or the end.
  writable,  // A write would not block: there is room for at least a byte.
};

// Waits, without a time limit, until `descriptor` is as `readiness` asks, for
// a descriptor in non-blocking mode; select is repeated after EINTR. Returns
// false when the wait fails or the descriptor cannot be waited on (negative,
// or beyond FD_SETSIZE).
bool awaitReady(int descriptor, Readiness readiness);

}  // namespace zel
