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

// What a traced run did, with strace's log of its system calls, as
// parseTraceLog returns it (file descriptors shown with their paths).
struct Traced {
  Outcome outcome;
  std::vector<std::string> log;
};

// Runs `run` under strace with `options` (such as "-e", "inject=..."), every
// system call logged. Sets ASAN_OPTIONS so that a sanitizer build, which
// cannot check for leaks under ptrace, stays quiet.
Traced runTraced(const std::string& strace, Run run, const std::vector<std::string>& options);

// Splits strace -f's log into lines, one call a line, each starting with its
// thread's id. A call that another thread's line interrupted in the log
// ("<unfinished ...>", then "<... NAME resumed>") is joined back into one
// line, where the call started.
std::vector<std::string> parseTraceLog(const std::string& text);

// One system call of a run: its name and its place among the calls of that
// name made by the same thread, counted from 1, as strace's "when=" counts
// them (per system call and per traced thread).
struct CallSite {
  std::string name;
  int ordinal = 0;
};

// Returns the names under which the system call `family` may show in a log.
// One kind of call goes by several: x86-64 Linux has rename, link, unlink and
// open, 64-bit Arm Linux only their "at" forms, a C library picks any of
// them, and qemu-user, traced in place of the program it runs, makes the host
// calls that stand for the guest's. A name outside every family stands for
// itself alone.
std::vector<std::string> callFamily(const std::string& family);

// Returns the first call in `log` of a name in callFamily(`family`) whose line
// holds every one of `needles`; absent when there is none.
std::optional<CallSite> findCall(const std::vector<std::string>& log, const std::string& family,
                                 const std::vector<std::string>& needles);

// Returns the line of the call at `site`: the site.ordinal-th call named
// site.name made by the thread whose line starts the log (the program's own,
// the one strace's "when=" counts for); absent when there is none.
std::optional<std::string> callAt(const std::vector<std::string>& log, const CallSite& site);

// Returns the id of the thread that a log line is about ("PID  ..." in a log
// file, "[pid PID] ..." on a terminal), or -1 for a line without one.
int loggedThread(const std::string& line);

// Returns the system call's name at the start of a log line, or empty text
// for a line that is no call (a signal, an exit or a kill).
std::string loggedCall(const std::string& line);

// Returns the lines of `log` that hold `needle`.
std::vector<std::string> linesWith(const std::vector<std::string>& log, const std::string& needle);

}  // namespace zel::testing
