// Test support: a child process that holds a POSIX record lock on a file,
// as a companion that declares its presence does.
#pragma once

#include <sys/types.h>

#include <string>

namespace zel::testing {

// Forks a child that opens `path` (creating it with mode 0600 when it is
// missing), takes a write lock on the whole file with fcntl(F_SETLK) and
// keeps it until it is killed. The constructor returns once the lock is
// held; the destructor kills the child with SIGKILL and reaps it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Returns whether the child holds the lock.
  bool holds() const { return holds_; }
  // Returns the child's process id; -1 when it could not be started.
  pid_t pid() const { return pid_; }
  // Kills the child with SIGKILL and reaps it: the kernel drops its lock.
  void kill();

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

}  // namespace zel::testing
