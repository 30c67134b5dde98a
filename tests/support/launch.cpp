// Test support: sets up what a host may leave to the program it starts, then
// runs that program in its place, so the settings carry across exec:
//
//   zel-hook-test-launch [--ignore=SIGNAL]... [--alarm=SECONDS]
//                        [--file-size=BYTES] -- PROGRAM [ARGUMENT]...
//
// --ignore leaves signal number SIGNAL ignored, --alarm sets an alarm clock,
// --file-size sets the soft and hard file-size limit. Exits 127 with a
// message when an option is wrong or a step fails.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
  (void)fprintf(stderr, "zel-hook-test-launch: %s\n", what);
  _exit(127);
}

// Returns the number after `prefix` in `argument`, or -1 when `argument`
// does not start with `prefix`; fails on anything but digits after it.
long long valueAfter(std::string_view argument, std::string_view prefix) {
  if (!argument.starts_with(prefix)) {
    return -1;
  }
  const std::string digits(argument.substr(prefix.size()));
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0' || value < 0) {
    fail("an option needs a number of 0 or more");
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int index = 1;
  for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
    const std::string_view argument = argv[index];
    if (const long long signal = valueAfter(argument, "--ignore="); signal >= 0) {
      if (::signal(static_cast<int>(signal), SIG_IGN) == SIG_ERR) {
        fail("cannot ignore that signal");
      }
    } else if (const long long seconds = valueAfter(argument, "--alarm="); seconds >= 0) {
      (void)alarm(static_cast<unsigned>(seconds));
    } else if (const long long bytes = valueAfter(argument, "--file-size="); bytes >= 0) {
      const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        fail("cannot set the file-size limit");
      }
    } else {
      fail("unknown option");
    }
  }
  if (index + 1 >= argc) {
    fail("no program after --");
  }
  execv(argv[index + 1], argv + index + 1);
  fail("cannot run the program");
}
