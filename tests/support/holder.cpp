/*
 * Holds a POSIX write lock on a file from a forked child, so the test process sees the lock held
 * by another process. The child takes the lock, reports one byte over a pipe, and then pauses
 * forever. The constructor blocks on that byte, so holds() is known before it returns. kill(),
 * which the destructor also calls, ends and reaps the child once.
 */
#include "tests/support/holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zel::testing {

LockHolder::LockHolder(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child: only async-signal-safe calls from here on.
    close(ready[0]);
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK fails at once when another process holds a conflicting lock, and l_len 0 covers the
    // whole file.
    const char held = file >= 0 && fcntl(file, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &held, 1);
    close(ready[1]);
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << errno;
    close(ready[0]);
    return;
  }
  char held = 'n';
  ssize_t count;
  do {
    count = read(ready[0], &held, 1);
  } while (count < 0 && errno == EINTR);
  close(ready[0]);
  // Counts as held only when exactly one byte arrived and it was 'y'; a child that died first
  // gives end of file instead.
  holds_ = count == 1 && held == 'y';
  EXPECT_TRUE(holds_) << "the child could not lock " << path;
}

LockHolder::~LockHolder() {
  kill();
}

void LockHolder::kill() {
  // pid_ is -1 after a failed fork or an earlier kill, so a second call does nothing.
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  holds_ = false;
}

}  // namespace zel::testing
