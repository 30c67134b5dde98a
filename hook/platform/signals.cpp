#include "hook/platform/signals.h"

#include <sys/select.h>
#include <unistd.h>

namespace zel {

namespace {

// The ending signals every POSIX system has; Linux adds its own below.
constexpr int kEnding[] = {
    SIGTERM,
    SIGINT,
    SIGHUP,
    SIGQUIT,
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
    SIGUSR1,
    SIGUSR2,
    SIGXCPU,
#if defined(__linux__)
    // Elsewhere (macOS) SIGIO is discarded by default, and PWR and STKFLT do
    // not exist.
    SIGIO,
    SIGPWR,
    SIGSTKFLT,
#endif
};

// Ends the process as the host expects of a hook: status 0, nothing more.
// _exit is async-signal-safe and runs no exit handler or destructor.
void endQuietly(int) {
  _exit(0);
}

// Gives `signal` the `action`, unless the parent left it ignored. The call
// that sets the action also returns the one before, so an ignored signal
// costs a second call, and only that one.
void endQuietlyOn(int signal, const struct sigaction& action) {
  struct sigaction previous {};
  if (sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    (void)sigaction(signal, &previous, nullptr);
  }
}

// Where the program stands with its ending signals.
enum class Stage {
  untouched,  // Neither held nor handled: as the process started.
  held,       // Blocked by holdEndingSignals; `maskAtStart` restores them.
  handled,    // Each ends the process quietly, and none is held back.
};

Stage stage = Stage::untouched;
sigset_t maskAtStart;

}  // namespace

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEnding) {
    sigaddset(&set, signal);
  }
#if defined(__linux__)
  // The C library keeps the lowest real-time numbers for itself; SIGRTMIN is
  // the first one a program may use.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);
  }
#endif
  return set;
}

void endQuietlyOnSignals() {
  if (stage == Stage::handled) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = endQuietly;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEnding) {
    endQuietlyOn(signal, action);
  }
#if defined(__linux__)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    endQuietlyOn(signal, action);
  }
#endif
  if (stage == Stage::held) {
    // A signal that came while they were held is taken here.
    (void)sigprocmask(SIG_SETMASK, &maskAtStart, nullptr);
  }
  stage = Stage::handled;
}

void holdEndingSignals() {
  const sigset_t ending = endingSignals();
  if (sigprocmask(SIG_BLOCK, &ending, &maskAtStart) != 0) {
    endQuietlyOnSignals();
    return;
  }
  stage = Stage::held;
}

void letEndingSignalsIn() {
  if (stage == Stage::held) {
    endQuietlyOnSignals();
  }
}

void letEndingSignalsInBeforeReading(int descriptor) {
  if (stage != Stage::held) {
    return;
  }
  if (descriptor >= 0 && descriptor < FD_SETSIZE) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(descriptor, &set);
    timeval now{0, 0};
    if (select(descriptor + 1, &set, nullptr, nullptr, &now) == 1) {
      return;
    }
  }
  endQuietlyOnSignals();
}

std::optional<sigset_t> blockEndingSignals() {
  if (stage == Stage::held) {
    return std::nullopt;
  }
  const sigset_t ending = endingSignals();
  sigset_t previous;
  if (sigprocmask(SIG_BLOCK, &ending, &previous) != 0) {
    return std::nullopt;
  }
  return previous;
}

void restoreSignalMask(const sigset_t& mask) {
  (void)sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace zel
