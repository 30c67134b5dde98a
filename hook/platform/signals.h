// Signals that ask the program to end: it ends quietly, with exit status 0,
// and never in the middle of a publication.
//
// How the program stands with these signals, from start to end:
//
//   untouched  As the process started: the parent's actions and mask.
//   held       holdEndingSignals, the program's very first code (the hook
//              runs it before the C library's constructors and main), blocks
//              every ending signal with one call. A signal sent now waits
//              pending; a run that never waits exits 0 with it still pending.
//   handled    endQuietlyOnSignals, through letEndingSignalsIn or
//              letEndingSignalsInBeforeReading before the first wait, gives
//              each signal its handler while it is still blocked, sets back
//              to ignored each one the parent left ignored, and only then
//              unblocks them all, whatever the parent's mask held: a pending
//              one ends the program there, any later one at once.
//
// Held rather than handled from the start because installing some forty
// handlers costs a tenth of a short event's time, while the hold is one call
// and most runs never wait. The cost of that choice is a rule: any new call
// that may wait an unknown time (a read, a poll, a sleep, a lock) must first
// call letEndingSignalsIn, or a held signal cannot end it.
// EndingSignalsBlocked blocks them for a step that must complete (a
// publication, a relay to a file), in either stage.
//
// What no code of the program can cover: a signal that arrives before its
// first code runs (while the kernel finishes exec and the C library starts)
// ends it with that signal, and the C library's own signals (32 and 33 with
// glibc) cannot be blocked or caught at all.
#pragma once

#include <signal.h>

#include <optional>

namespace zel {

// Returns the set of catchable signals whose default action ends the process,
// fault signals aside: the list in signals.cpp, and on Linux the real-time
// signals from SIGRTMIN, the first one the C library leaves to programs.
// SIGPIPE and SIGXFSZ are not in it: the program ignores them. Never fails.
sigset_t endingSignals();

// Moves to the handled stage: makes each signal of endingSignals() end the
// process with _exit(0), except one that the parent left ignored, which stays
// ignored, then unblocks them all. A signal whose action cannot be set keeps
// the one it had; failures go unreported. Does nothing once handled.
void endQuietlyOnSignals();

// Moves from untouched to held: blocks endingSignals() with one call. When
// the mask cannot be changed, calls endQuietlyOnSignals at once. Does nothing
// when the signals are held or handled already.
void holdEndingSignals();

// Before a wait of unknown length: when the signals are held, calls
// endQuietlyOnSignals, so that a signal ends the wait and the process. Does
// nothing otherwise.
void letEndingSignalsIn();

// Before a read of `descriptor` that may wait: while the signals are held,
// asks (select, without waiting) whether the read would return at once, and
// lets them in when it would not or cannot tell. Does nothing otherwise.
void letEndingSignalsInBeforeReading(int descriptor);

// Blocks endingSignals() for the guard's lifetime, so that a step completes
// (or is undone) before such a signal is acted on; at its end the mask before
// it is set back, and a signal that arrived meanwhile is acted on then. Does
// nothing while the signals are held already; a mask that cannot be changed
// leaves the signals as they were.
struct EndingSignalsBlocked {
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked(EndingSignalsBlocked&&) = delete;
  EndingSignalsBlocked& operator=(EndingSignalsBlocked&&) = delete;

  std::optional<sigset_t> maskBefore;  // Absent: nothing to set back.
};

}  // namespace zel
