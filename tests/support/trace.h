// Test support: runs the zel-hook program under strace, which can fail or
// interrupt any one of its system calls on purpose or kill it there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace zel::testing {

// Returns strace's path when it is installed and may trace a child here;
// absent otherwise (not installed, as on macOS, or ptrace refused).
std::optional<std::string> usableStrace();

// What a traced run did, with strace's log of its system calls (one call a
// line, file descriptors shown with their paths).
struct Traced {
  Outcome outcome;
  std::vector<std::string> log;
};

// Runs `run` under strace with `options` (such as "-e", "inject=..."), every
// system call logged. Sets ASAN_OPTIONS so that a sanitizer build, which
// cannot check for leaks under ptrace, stays quiet.
Traced runTraced(const std::string& strace, Run run, const std::vector<std::string>& options);

// One system call of a run: its name and its place among the calls of that
// name, counted from 1, as strace's "when=" counts them.
struct CallSite {
  std::string name;
  int ordinal = 0;
};

// Returns the first call in `log` named `name` whose line holds every one of
// `needles`; absent when there is none.
std::optional<CallSite> findCall(const std::vector<std::string>& log, const std::string& name,
                                 const std::vector<std::string>& needles);

// Returns the lines of `log` that hold `needle`.
std::vector<std::string> linesWith(const std::vector<std::string>& log, const std::string& needle);

}  // namespace zel::testing
