#include "hook/relay/response.h"

#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "hook/io/io.h"
#include "hook/platform/clock.h"
#include "hook/platform/signals.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"

namespace zel {

namespace {

constexpr long kPollPauseNanoseconds = 25'000'000;

}  // namespace

void awaitResponse(std::string_view directory, std::string_view id, double seconds) {
  std::string path(directory);
  path += '/';
  path += names::responseFile(id);

  // The wait may last minutes: from here a signal that asks the program to
  // end ends it, one that came while it worked included.
  letEndingSignalsIn();
  // A clock that cannot be read ends the wait: without it the deadline
  // could never be reached.
  const std::optional<int64_t> start = monotonicNanoseconds();
  if (!start) {
    return;
  }
  // The wait is at most 600 s, so the nanosecond count fits easily.
  const int64_t deadline = *start + static_cast<int64_t>(seconds * 1e9);
  for (;;) {
    const std::optional<int64_t> now = monotonicNanoseconds();
    if (!now || *now >= deadline) {
      return;
    }
    if (const std::optional<std::string> response = readFileCapped(path, responseCap)) {
      // A host that has closed its end gets nothing; SIGPIPE is ignored, so
      // the failed write just ends the wait. A file gets the response whole
      // or not at all.
      writeWholeOrNothing(STDOUT_FILENO, *response);
      return;
    }
    const timespec pause{0, kPollPauseNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace zel
