#include "hook/platform/signals.h"

#include <sys/select.h>
#include <unistd.h>

namespace zel {

namespace {

// The ending signals every POSIX system has; Linux adds its own below. The
// real-time ones are added in endingSignals.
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
// costs a second call, and only that one. The signal is blocked meanwhile,
// so the handler never runs for a signal that stays ignored; setting it back
// to ignored also discards one that came pending.
void endQuietlyOn(int signal, const struct sigaction& action) {
  struct sigaction previous {};
  if (sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    (void)sigaction(signal, &previous, nullptr);
  }
}

// The stages of signals.h.
enum class Stage {
  untouched,
  held,
  handled,
};

Stage stage = Stage::untouched;

}  // namespace

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEnding) {
    sigaddset(&set, signal);
  }
#if defined(__linux__)
  // The C library keeps the lowest real-time numbers for itself (glibc 32
  // and 33, which it never lets a program block or catch); SIGRTMIN is the
  // first one a program may use.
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
  const sigset_t ending = endingSignals();
  if (stage == Stage::untouched) {
    (void)sigprocmask(SIG_BLOCK, &ending, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = endQuietly;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&ending, signal) == 1) {
      endQuietlyOn(signal, action);
    }
  }
  // Let in whatever the parent's mask held too: a host that starts the
  // program with SIGTERM blocked must still be able to end it. A signal that
  // came while they were blocked is taken here.
  (void)sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  stage = Stage::handled;
}

void holdEndingSignals() {
  if (stage != Stage::untouched) {
    return;
  }
  const sigset_t ending = endingSignals();
  if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) {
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

EndingSignalsBlocked::EndingSignalsBlocked() {
  if (stage == Stage::held) {
    return;
  }
  const sigset_t ending = endingSignals();
  sigset_t previous;
  if (sigprocmask(SIG_BLOCK, &ending, &previous) == 0) {
    maskBefore = previous;
  }
}

EndingSignalsBlocked::~EndingSignalsBlocked() {
  if (maskBefore) {
    (void)sigprocmask(SIG_SETMASK, &*maskBefore, nullptr);
  }
}

}  // namespace zel
