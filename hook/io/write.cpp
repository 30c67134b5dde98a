#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "hook/io/io.h"
#include "hook/platform/signals.h"

namespace zel {

bool writeFully(int descriptor, std::string_view bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t written = write(descriptor, bytes.data() + offset, bytes.size() - offset);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A host may hand over a non-blocking pipe as standard output: wait
      // until it takes more, as a blocking write would, so that the answer
      // reaches it whole.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          awaitReady(descriptor, Readiness::writable)) {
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

// Writes `bytes` to the regular file open at `descriptor`, whose size is
// `size`, as writeWholeOrNothing says.
bool writeToRegularFile(int descriptor, std::string_view bytes, off_t size) {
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
  if (start < size && !bytes.empty()) {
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
  if (writeFully(descriptor, bytes)) {
    return true;
  }
  // The file goes back to what it was: its size (which drops whatever the
  // answer added past the end), the bytes written over, and the offset,
  // which the host shares, so that its next write lands where it would have.
  if (ftruncate(descriptor, size) == 0 && writeAt(descriptor, kept, start)) {
    (void)lseek(descriptor, start, SEEK_SET);
  }
  return false;
}

}  // namespace

bool writeWholeOrNothing(int descriptor, std::string_view bytes) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return writeFully(descriptor, bytes);
  }
  const EndingSignalsBlocked blocked;
  return writeToRegularFile(descriptor, bytes, status.st_size);
}

}  // namespace zel
