// Start-up window: how often a signal sent right as a program starts kills
// it with that signal, before the program's own code can hold it.
//
//   zel-bench-start-signal [--runs N] [--signal NUMBER] [--delay-us MAX]
//                          [--blocked] PROGRAM... -- [ARG...]
//
// Each run forks; the child execs a PROGRAM with the ARGs, standard input a
// pipe held open and never written (so a hook that gets past its start-up
// waits on it) and standard output and error on /dev/null. The parent polls
// /proc/PID/exe until it names PROGRAM, that is until the exec has passed its
// point of no return, waits a random delay of 0 to MAX microseconds (0: none,
// the default) and sends the signal (default 15, SIGTERM). With --blocked
// the child blocks that signal before exec, as a host that spawns from a
// thread with it blocked does. A run that has not ended 2 s after the signal
// is killed and counted as hung. Several PROGRAMs take turns run by run, so
// that a machine's changing load falls on each alike; N runs each. Prints a
// line for each:
//
//   PROGRAM runs N signal S delay-us MAX exited-0 A by-signal B hung C other D
//
// With --table it runs every row of the start-up table of docs/security.md
// instead (the signal as soon as /proc/PID/exe names the program, after a
// random delay of 0 to 1, 2, 5 and 20 ms, and with the signal blocked by the
// parent), N runs each, and prints that table: the runs that died by the
// signal, and those that hung, for each PROGRAM.
//
// Linux only (/proc/PID/exe).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/clock.h"

namespace {

[[noreturn]] void fail(const char* what) {
  (void)std::fprintf(stderr, "zel-bench-start-signal: %s\n", what);
  std::exit(2);
}

long numberAfter(int& index, int argc, char** argv) {
  if (index + 1 >= argc) {
    fail("an option lacks its value");
  }
  char* end = nullptr;
  const long value = std::strtol(argv[++index], &end, 10);
  if (*end != '\0' || value < 0) {
    fail("an option needs a number of 0 or more");
  }
  return value;
}

// Returns what /proc/`pid`/exe names, or "" while it cannot be read.
std::string executableOf(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

enum class End { exited0, bySignal, hung, other };

End runOnce(const std::string& program, char** argv, int signal, long delayMicroseconds,
            bool blocked, std::mt19937_64& random) {
  int input[2];
  if (pipe(input) != 0) {
    fail("pipe");
  }
  const pid_t child = fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(input[0], 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
      _exit(126);
    }
    if (blocked) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, signal);
      (void)sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    execv(program.c_str(), argv);
    _exit(127);
  }
  close(input[0]);
  // Watched without a pause: the window is a fraction of a millisecond.
  while (executableOf(child) != program) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      fail("the program ended before it could be signalled");
    }
  }
  if (delayMicroseconds > 0) {
    std::uniform_int_distribution<int64_t> pick(0, delayMicroseconds * 1000);
    const int64_t until = zel::bench::nowNanoseconds() + pick(random);
    while (zel::bench::nowNanoseconds() < until) {
    }
  }
  if (kill(child, signal) != 0) {
    fail("kill");
  }
  const int64_t deadline = zel::bench::nowNanoseconds() + 2'000'000'000;
  int status = 0;
  End end = End::hung;
  for (;;) {
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) {
      end = WIFEXITED(status) && WEXITSTATUS(status) == 0       ? End::exited0
            : WIFSIGNALED(status) && WTERMSIG(status) == signal ? End::bySignal
                                                                : End::other;
      break;
    }
    if (zel::bench::nowNanoseconds() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  close(input[1]);
  return end;
}

}  // namespace

// The counts of each End for each program, `runs` runs each, taking turns.
std::vector<std::array<long, 4>> countEnds(const std::vector<std::string>& programs,
                                           std::vector<char*>& childArguments, long runs,
                                           int signal, long delay, bool blocked,
                                           std::mt19937_64& random) {
  std::vector<std::array<long, 4>> counts(programs.size(), {0, 0, 0, 0});
  for (long run = 0; run < runs; ++run) {
    for (size_t which = 0; which < programs.size(); ++which) {
      childArguments[0] = const_cast<char*>(programs[which].c_str());
      const End end =
          runOnce(programs[which], childArguments.data(), signal, delay, blocked, random);
      ++counts[which][static_cast<size_t>(end)];
    }
  }
  return counts;
}

// Prints the start-up table, `runs` runs a row and program.
void printTable(const std::vector<std::string>& programs, std::vector<char*>& childArguments,
                long runs, int signal, std::mt19937_64& random) {
  struct Row {
    const char* label;
    long delay;
    bool blocked;
  };
  const Row rows[] = {
      {"as soon as /proc/PID/exe names the program", 0, false},
      {"after a random delay of 0 to 1 ms", 1000, false},
      {"after a random delay of 0 to 2 ms", 2000, false},
      {"after a random delay of 0 to 5 ms", 5000, false},
      {"after a random delay of 0 to 20 ms", 20000, false},
      {"as soon as /proc/PID/exe names it, the signal blocked by the parent", 0, true},
  };
  std::printf("| signal %d sent |", signal);
  for (const std::string& program : programs) {
    std::printf(" %s: died (hung) of %ld |", program.c_str(), runs);
  }
  std::printf("\n|---|");
  for (size_t i = 0; i < programs.size(); ++i) {
    std::printf("---:|");
  }
  std::printf("\n");
  for (const Row& row : rows) {
    const auto counts =
        countEnds(programs, childArguments, runs, signal, row.delay, row.blocked, random);
    std::printf("| %s |", row.label);
    for (const auto& count : counts) {
      std::printf(" %ld (%ld), %.1f %% |", count[1], count[2],
                  100.0 * static_cast<double>(count[1]) / static_cast<double>(runs));
    }
    std::printf("\n");
    (void)std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  long runs = 300;
  long signal = SIGTERM;
  long delay = 0;
  bool blocked = false;
  bool table = false;
  int index = 1;
  for (; index < argc && argv[index][0] == '-' && std::strcmp(argv[index], "--") != 0; ++index) {
    if (std::strcmp(argv[index], "--runs") == 0) {
      runs = numberAfter(index, argc, argv);
    } else if (std::strcmp(argv[index], "--signal") == 0) {
      signal = numberAfter(index, argc, argv);
    } else if (std::strcmp(argv[index], "--delay-us") == 0) {
      delay = numberAfter(index, argc, argv);
    } else if (std::strcmp(argv[index], "--blocked") == 0) {
      blocked = true;
    } else if (std::strcmp(argv[index], "--table") == 0) {
      table = true;
    } else {
      fail("unknown option");
    }
  }
  std::vector<std::string> programs;
  for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
    char resolved[PATH_MAX];
    if (realpath(argv[index], resolved) == nullptr) {
      fail("cannot resolve a program's path");
    }
    programs.emplace_back(resolved);
  }
  if (programs.empty() || index >= argc) {
    fail("usage: zel-bench-start-signal [OPTION]... PROGRAM... -- [ARG...]");
  }
  // argv[index] is "--": its slot takes each program's path in turn.
  std::vector<char*> childArguments(argv + index, argv + argc);
  childArguments.push_back(nullptr);
  std::mt19937_64 random(std::random_device{}());
  if (table) {
    printTable(programs, childArguments, runs, static_cast<int>(signal), random);
    return 0;
  }
  const auto counts =
      countEnds(programs, childArguments, runs, static_cast<int>(signal), delay, blocked, random);
  for (size_t which = 0; which < programs.size(); ++which) {
    std::printf(
        "%s runs %ld signal %ld delay-us %ld exited-0 %ld by-signal %ld hung %ld other %ld\n",
        programs[which].c_str(), runs, signal, delay, counts[which][0], counts[which][1],
        counts[which][2], counts[which][3]);
  }
  return 0;
}
