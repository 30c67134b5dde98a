#include "hook/platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

namespace zel {
namespace {

// Whether `signal` is blocked in the calling thread right now.
bool isBlocked(int signal) {
  sigset_t mask;
  EXPECT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  return sigismember(&mask, signal) == 1;
}

// Signals the program must leave to their default or to what it sets itself:
// the faults, the ignored ones, those that do not end a process, and (on
// Linux) the real-time numbers below SIGRTMIN, which the C library keeps.
TEST(EndingSignals, LeaveOutWhatMustNotEndQuietly) {
  const sigset_t ending = endingSignals();
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGKILL,
                           SIGSTOP, SIGTSTP, SIGCONT, SIGCHLD, SIGPIPE, SIGXFSZ, SIGWINCH}) {
    EXPECT_EQ(sigismember(&ending, signal), 0) << signal;
  }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1}) {
    EXPECT_EQ(sigismember(&ending, signal), 1) << signal;
  }
#if defined(__linux__)
  for (int signal = 32; signal < SIGRTMIN; ++signal) {
    EXPECT_EQ(sigismember(&ending, signal), 0) << signal;
  }
  EXPECT_EQ(sigismember(&ending, SIGRTMIN), 1);
  EXPECT_EQ(sigismember(&ending, SIGRTMAX), 1);
#endif
}

// The guard blocks the ending signals for its lifetime and sets back the mask
// it found, one in which the parent had blocked some of them included.
TEST(EndingSignalsBlocked, BlocksForItsLifetimeThenSetsTheMaskBack) {
  sigset_t original;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &original), 0);
  for (const bool termBlockedBefore : {false, true}) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(termBlockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &term, nullptr), 0);
    {
      const EndingSignalsBlocked blocked;
      EXPECT_TRUE(isBlocked(SIGTERM));
      EXPECT_TRUE(isBlocked(SIGUSR1));
      EXPECT_FALSE(isBlocked(SIGCHLD));
    }
    EXPECT_EQ(isBlocked(SIGTERM), termBlockedBefore);
    EXPECT_FALSE(isBlocked(SIGUSR1));
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &original, nullptr), 0);
}

}  // namespace
}  // namespace zel
