// The processes the checker starts: the companion, in a process group of
// its own, and the hooks.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zel::check {

// Starts `argv` (argv[0] looked up in PATH when it holds no slash) with
// exactly `environment` (NAME=value entries), standard input from the file
// `input` and standard output and error appended to the file `output`. With
// `ownGroup`, the child leads a new process group. Returns its process id;
// absent when it cannot be started (a program that cannot be run ends with
// status 127 instead).
std::optional<pid_t> spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, const std::string& input,
                           const std::string& output, bool ownGroup);

// Returns the wait status of `pid` once it has ended (and reaps it); absent
// while it runs.
std::optional<int> reap(pid_t pid);

// Ends the process group that `pid` leads: SIGTERM, then SIGKILL when it has
// not ended within `patience` seconds. Returns its wait status.
int stopGroup(pid_t pid, double patience);

// Returns a wait status as words: "exit status 3", "signal 9".
std::string describeStatus(int status);

}  // namespace zel::check
