#include <errno.h>
#include <unistd.h>

#include "hook/io/io.h"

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

}  // namespace zel
