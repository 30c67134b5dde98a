#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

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
  // A limit that cannot be read is left to the cut-back below.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      (static_cast<rlim_t>(start) > limit.rlim_cur ||
       bytes.size() > limit.rlim_cur - static_cast<rlim_t>(start))) {
    return false;
  }
  if (writeFully(descriptor, bytes)) {
    return true;
  }
  // Whatever part was written goes again. The offset, which the host shares,
  // goes back with it, so that the host's next write leaves no hole.
  if (ftruncate(descriptor, start) == 0) {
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
  const std::optional<sigset_t> mask = blockEndingSignals();
  const bool written = writeToRegularFile(descriptor, bytes, status.st_size);
  if (mask) {
    restoreSignalMask(*mask);
  }
  return written;
}

}  // namespace zel
