#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "hook/platform/open_flags.h"
#include "hook/spool/spool.h"

namespace zel {

namespace {

constexpr size_t kChunk = 65536;

// Returns once `descriptor` is readable or at its end; false when poll fails.
bool awaitReadable(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  for (;;) {
    if (poll(&entry, 1, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

std::optional<std::string> readAllCapped(int descriptor, int64_t cap) {
  std::string content;
  for (;;) {
    if (static_cast<int64_t>(content.size()) > cap) {
      return std::nullopt;
    }
    // Read straight into the accumulator's tail: no second copy of the bytes.
    const size_t before = content.size();
    content.resize(before + kChunk);
    const ssize_t count = read(descriptor, content.data() + before, kChunk);
    if (count < 0) {
      content.resize(before);
      if (errno == EINTR) {
        continue;
      }
      // A host may hand over a non-blocking pipe: wait until it has bytes
      // or ends, as a blocking read would.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && awaitReadable(descriptor)) {
        continue;
      }
      return std::nullopt;
    }
    content.resize(before + static_cast<size_t>(count));
    if (count == 0) {
      return content;
    }
  }
}

std::optional<std::string> readFileCapped(std::string_view path, int64_t cap) {
  const std::string terminated(path);
  // O_NONBLOCK keeps an open of a FIFO without a writer from hanging; the
  // type test below then refuses it along with every other non-regular file.
  const int descriptor = open(terminated.c_str(), readOpenFlags);
  if (descriptor < 0) {
    return std::nullopt;
  }
  struct stat status {};
  std::optional<std::string> content;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    content = readAllCapped(descriptor, cap);
  }
  close(descriptor);
  return content;
}

}  // namespace zel
