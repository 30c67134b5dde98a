// zel-hook: relays a coding agent's hook payloads into the spool directory
// that the companion application watches. Exits 0, also when a signal asks it
// to end, and never writes to standard error.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <new>
#include "hook/platform/signals.h"
#include "hook/process.h"
#include "hook/relay/invocation.h"
#include "hook/relay/relay.h"

extern char** environ;

namespace {

// Ends the process quietly where the runtime would otherwise print to
// standard error and abort: an allocation that fails, or a terminate.
[[noreturn]] void quietExit() {
  _exit(0);
}

// A host cancels a hook with a signal (SIGTERM, mostly); an alarm it set
// before exec survives into the program. Either ends it with status 0 and no
// output, wherever it is. While the program works without waiting, such a
// signal is held (one call) and the process exits 0 with it pending; before
// anything that may wait (standard input that is not ready, the poll for the
// response) the handlers go in and the signal ends it. The hold is the first
// code the program runs: a signal that comes before it ends the process with
// that signal. On ELF systems with glibc an executable's .preinit_array runs
// before the C library's constructors and the program's own. musl runs no
// .preinit_array: its start-up sets up the thread pointer and then runs
// .init_array, where a constructor of priority 101 (the first a program may
// take; the linker sorts by priority) comes before the program's other
// constructors (libc++ adds none that this program links). Both are in the program; whichever runs
// first holds the signals, and the second finds them held and makes no call.
// Elsewhere (macOS) that constructor runs after the system libraries' ones.
void holdAtStart(int, char**, char**) {
  zel::holdEndingSignals();
}
#if defined(__ELF__)
[[gnu::section(".preinit_array"), gnu::used]] void (*const holdAtStartEntry)(int, char**,
                                                                             char**) = holdAtStart;
#endif
[[gnu::constructor(101)]] void holdAtStartConstructor() {
  holdAtStart(0, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Held already, at start; this only covers a start that skipped it.
  zel::holdEndingSignals();
  // A host that closes its end of a pipe must not turn the exit status into
  // a death by signal: a failed write is reported as EPIPE instead.
  (void)signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit: a write past it fails with EFBIG, the
  // publication then removes its temporary file, instead of the process
  // dying with the file left behind.
  (void)signal(SIGXFSZ, SIG_IGN);
  std::set_new_handler(quietExit);
  std::set_terminate(quietExit);

  const zel::Environment environment = zel::environmentFrom(environ);
  // The command line is read here, once; below, only its meaning travels.
  const zel::Arguments arguments = zel::argumentsFrom(argc, argv);
  const zel::Invocation invocation = zel::readInvocation(arguments);
  switch (invocation.verb) {
    case zel::Verb::event:
      zel::runEvent(invocation, environment);
      break;
    case zel::Verb::permission:
      zel::runPermission(invocation, environment);
      break;
    case zel::Verb::none:
      break;
  }
  return 0;
}
