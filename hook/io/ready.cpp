#include <errno.h>
#include <sys/select.h>

#include "hook/io/io.h"
#include "hook/platform/signals.h"

namespace zel {

bool awaitReady(int descriptor, Readiness readiness) {
  // select rather than poll: macOS's poll does not support devices and
  // answers POLLNVAL at once, which would turn a non-blocking terminal into
  // a busy loop.
  if (descriptor < 0 || descriptor >= FD_SETSIZE) {
    return false;
  }
  // A wait of unknown length: a signal that asks the program to end must be
  // able to end it.
  letEndingSignalsIn();
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(descriptor, &set);
    fd_set* const readable = readiness == Readiness::readable ? &set : nullptr;
    fd_set* const writable = readiness == Readiness::writable ? &set : nullptr;
    if (select(descriptor + 1, readable, writable, nullptr, nullptr) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace zel
