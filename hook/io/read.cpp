#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "hook/io/io.h"
#include "hook/platform/signals.h"

namespace zel {

namespace {

// The first reads land on the stack: a payload of a few KiB costs no buffer
// on the heap, and no page beyond those its bytes fill.
constexpr size_t kSmall = 16384;
// Once a read fills the stack buffer the payload is large: later reads take
// this much at a time, into a buffer on the heap.
constexpr size_t kChunk = 65536;
// The largest reservation made ahead of the bytes; past it the content grows
// as a string does.
constexpr int64_t kMaxReserve = int64_t{16} << 20;

}  // namespace

std::optional<std::string> readAllCapped(int descriptor, int64_t cap, bool fromHost) {
  // Each read lands in a scratch buffer left uninitialised, then only the
  // bytes read are appended. Growing the accumulator by a whole chunk and
  // reading into its tail would zero-fill it up front: fresh pages faulted
  // in to take a payload of a few hundred bytes.
  char small[kSmall];
  std::unique_ptr<char[]> large;
  char* buffer = small;
  size_t room = kSmall;
  std::string content;
  for (;;) {
    if (static_cast<int64_t>(content.size()) > cap) {
      return std::nullopt;
    }
    if (fromHost) {
      letEndingSignalsInBeforeReading(descriptor);
    }
    const ssize_t count = read(descriptor, buffer, room);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A host may hand over a non-blocking pipe: wait until it has bytes
      // or ends, as a blocking read would.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          awaitReady(descriptor, Readiness::readable)) {
        continue;
      }
      return std::nullopt;
    }
    if (count == 0) {
      return content;
    }
    const auto size = static_cast<size_t>(count);
    if (!content.empty() && content.size() + size > content.capacity()) {
      // More than one read's worth: reserve room for the most the call can
      // hold, so the content is never moved to a larger block as it grows.
      // Pages of the reservation that are never filled are never touched.
      content.reserve(static_cast<size_t>(std::min(cap, kMaxReserve)) + kChunk);
    }
    content.append(buffer, size);
    if (buffer == small && size == kSmall) {
      large.reset(new char[kChunk]);
      buffer = large.get();
      room = kChunk;
    }
  }
}

std::optional<std::string> readStandardInput() {
  return readAllCapped(STDIN_FILENO, inputCap, true);
}

}  // namespace zel
