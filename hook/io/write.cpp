#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "hook/io/io.h"
#include "hook/platform/signals.h"
#include "hook/platform/space.h"

namespace zel {

namespace {

// Returns whether a write to `descriptor` that failed with errno may be
// made again: it was interrupted, or the descriptor is non-blocking and now
// takes more. A host may hand over a non-blocking pipe as standard output;
// waiting until it takes more, as a blocking write would, lets the answer
// reach it whole.
bool mayWriteAgain(int descriptor) {
  if (errno == EINTR) {
    return true;
  }
  return (errno == EAGAIN || errno == EWOULDBLOCK) && awaitReady(descriptor, Readiness::writable);
}

}  // namespace

bool writeFully(int descriptor, std::string_view bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t written = write(descriptor, bytes.data() + offset, bytes.size() - offset);
    if (written < 0) {
      if (mayWriteAgain(descriptor)) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      return false;
    }
    offset += static_cast<size_t>(written);
  }
  return true;
}

bool writePiecesFully(int descriptor, std::span<const std::string_view> pieces) {
  // More pieces than this are written one at a time; the program's own
  // publications have three at most.
  constexpr size_t mostPieces = 8;
  if (pieces.size() > mostPieces) {
    return std::all_of(pieces.begin(), pieces.end(),
                       [&](std::string_view piece) { return writeFully(descriptor, piece); });
  }
  iovec vectors[mostPieces];
  size_t count = 0;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) {
      vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
  }
  size_t first = 0;
  while (first < count) {
    const ssize_t written = writev(descriptor, vectors + first, static_cast<int>(count - first));
    if (written < 0) {
      if (mayWriteAgain(descriptor)) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      return false;
    }
    // Skips what was written: whole pieces, then the front of the next.
    auto left = static_cast<size_t>(written);
    while (first < count && left >= vectors[first].iov_len) {
      left -= vectors[first].iov_len;
      ++first;
    }
    if (left > 0) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
  return true;
}

namespace {

// Returns the `count` bytes of `descriptor` from `offset` on, leaving its
// offset as it is; absent when a read fails (EINTR is repeated) or the file
// ends before them.
std::optional<std::string> readAt(int descriptor, off_t offset, size_t count) {
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    const ssize_t got =
        pread(descriptor, bytes.data() + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    done += static_cast<size_t>(got);
  }
  return bytes;
}

// Writes all of `bytes` to `descriptor` from `offset` on, leaving its offset
// as it is. Returns false when a write fails (EINTR is repeated) or makes no
// progress.
bool writeAt(int descriptor, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                               offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Writes all of `bytes` to `descriptor` at its offset (or its end, with
// O_APPEND), adding to `written` what each write took. Returns false when a
// write fails (EINTR is repeated) or makes no progress.
bool writeCounting(int descriptor, std::string_view bytes, size_t& written) {
  while (written < bytes.size()) {
    const ssize_t put = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    written += static_cast<size_t>(put);
  }
  return true;
}

// Takes back the `written` bytes of an answer whose write failed part-way,
// on the regular file open at `descriptor` that held `size` bytes, and
// whose bytes from the answer's `start` on, up to its length, were `kept`.
// Only what the hook wrote is undone: the size is cut back only while it
// is still where the hook's write left it, so that bytes another writer
// added since stay. Returns whether the file is as it was.
bool undoPartialWrite(int descriptor, bool append, off_t start, off_t size, size_t written,
                      std::string_view kept) {
  if (written == 0) {
    return true;
  }
  off_t from = start;
  if (append) {
    // With O_APPEND the bytes landed at the end as it was when they were
    // written, which another writer may have moved; the offset now stands
    // right after them.
    const off_t after = lseek(descriptor, 0, SEEK_CUR);
    if (after < static_cast<off_t>(written)) {
      return false;
    }
    from = after - static_cast<off_t>(written);
  }
  const off_t end = from + static_cast<off_t>(written);
  bool undone = true;
  // The bytes the answer wrote over come back first.
  const size_t over = std::min(kept.size(), written);
  if (over > 0 && !writeAt(descriptor, kept.substr(0, over), from)) {
    undone = false;
  }
  if (end > size) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || status.st_size != end ||
        ftruncate(descriptor, append ? from : size) != 0) {
      undone = false;
    }
  }
  // The offset goes back to where the answer began (with O_APPEND, where it
  // landed), so the host's own next write lands where it would have.
  if (lseek(descriptor, from, SEEK_SET) != from) {
    undone = false;
  }
  return undone;
}

// Writes `bytes` to the regular file open at `descriptor`, whose status is
// `status`, as writeWholeOrNothing says.
bool writeToRegularFile(int descriptor, std::string_view bytes, const struct stat& status) {
  const off_t size = status.st_size;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) {
    return false;
  }
  // With O_APPEND every write lands at the end of the file, wherever the
  // offset stands; otherwise at the offset.
  const bool append = (flags & O_APPEND) != 0;
  const off_t start = append ? size : lseek(descriptor, 0, SEEK_CUR);
  if (start < 0) {
    return false;
  }
  if (bytes.empty()) {
    return true;
  }
  // A write that would pass the limit is cut there by the kernel (and the
  // next one fails with EFBIG, SIGXFSZ being ignored): write nothing instead.
  // A limit that cannot be read is left to the undoing below.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      (static_cast<rlim_t>(start) > limit.rlim_cur ||
       bytes.size() > limit.rlim_cur - static_cast<rlim_t>(start))) {
    return false;
  }
  // The host's bytes that the answer would write over (at most the answer's
  // size) are kept first, to be put back should the write fail part-way.
  // Where they cannot be read (a write-only descriptor) nothing is written.
  std::string kept;
  if (start < size) {
    if ((flags & O_ACCMODE) != O_RDWR) {
      return false;
    }
    const auto count =
        static_cast<size_t>(std::min(size - start, static_cast<off_t>(bytes.size())));
    std::optional<std::string> there = readAt(descriptor, start, count);
    if (!there) {
      return false;
    }
    kept = std::move(*there);
  }
  // The answer's room is taken before a byte of it is written: a full file
  // system then refuses the reservation, and the file is not touched. A file
  // system that cannot reserve is written and, should that fail, undone;
  // an append-only file, which can never be cut back, is then left alone.
  const Reservation reservation = reserveSpace(descriptor, start, bytes.size());
  if (reservation == Reservation::failed ||
      (reservation == Reservation::unsupported && append && appendOnly(descriptor, status))) {
    return false;
  }
  size_t written = 0;
  if (writeCounting(descriptor, bytes, written)) {
    return true;
  }
  // The file goes back to what it was: the bytes written over, its size
  // (which drops whatever the answer added past the end), and the offset,
  // which the host shares, so that its next write lands where it would have.
  (void)undoPartialWrite(descriptor, append, start, size, written, kept);
  return false;
}

}  // namespace

bool writeWholeOrNothing(int descriptor, std::string_view bytes) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return writeFully(descriptor, bytes);
  }
  const EndingSignalsBlocked blocked;
  return writeToRegularFile(descriptor, bytes, status);
}

}  // namespace zel
