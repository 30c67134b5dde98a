#include "companion-check/children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zel::check {

std::optional<pid_t> spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, const std::string& input,
                           const std::string& output, bool ownGroup) {
  if (argv.empty()) {
    return std::nullopt;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  std::vector<char*> variables;
  for (const std::string& variable : environment) {
    variables.push_back(const_cast<char*>(variable.c_str()));
  }
  variables.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    return std::nullopt;
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    if (ownGroup) {
      (void)setpgid(0, 0);
    }
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(out, STDERR_FILENO) < 0) {
      _exit(127);
    }
    (void)close(in);
    (void)close(out);
    (void)signal(SIGPIPE, SIG_DFL);
    // execvpe is GNU's; setting environ then execvp looks up the program
    // the same way, on every system.
    environ = variables.data();
    execvp(arguments[0], arguments.data());
    _exit(127);
  }
  if (ownGroup) {
    (void)setpgid(pid, pid);  // Also here, so that the group exists before any signal.
  }
  return pid;
}

std::optional<int> reap(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid) {
    return status;
  }
  if (got < 0) {
    return 0;  // Not our child any more: taken as ended.
  }
  return std::nullopt;
}

int stopGroup(pid_t pid, double patience) {
  (void)kill(-pid, SIGTERM);
  const timespec pause{0, 5'000'000};
  const int looks = static_cast<int>(patience / 0.005);
  for (int tries = 0; tries < looks; ++tries) {
    if (const std::optional<int> status = reap(pid)) {
      (void)kill(-pid, SIGKILL);  // What it left running in its group.
      return *status;
    }
    nanosleep(&pause, nullptr);
  }
  (void)kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

}  // namespace zel::check
