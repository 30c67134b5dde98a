// Signals that ask the program to end: it ends quietly, with exit status 0,
// and never in the middle of a publication.
#pragma once

#include <signal.h>

#include <optional>

namespace zel {

// Returns the set of catchable signals whose default action ends the process,
// fault signals aside (SEGV, BUS, ILL, FPE, ABRT, SYS, TRAP): TERM, INT, HUP,
// QUIT, ALRM, VTALRM, PROF, USR1, USR2, XCPU and, on Linux, IO, PWR, STKFLT and
// the real-time signals. SIGPIPE and SIGXFSZ are not in it: the program ignores
// them. Never fails.
sigset_t endingSignals();

// Makes each signal of endingSignals() end the process with _exit(0), except
// one that the parent left ignored, which stays ignored, and lets in any that
// holdEndingSignals kept back. A signal whose action cannot be set keeps the
// one it had.
void endQuietlyOnSignals();

// Blocks endingSignals() for as long as the program works without waiting,
// which costs one call instead of a handler for each: a signal that arrives
// meanwhile waits, and the process either exits 0 with it still pending or
// takes it, through endQuietlyOnSignals, once letEndingSignalsIn runs before
// a wait. When the mask cannot be changed, calls endQuietlyOnSignals at once.
void holdEndingSignals();

// Before a wait of unknown length: when holdEndingSignals holds the signals,
// calls endQuietlyOnSignals, so that a signal ends the wait and the process.
// Does nothing otherwise.
void letEndingSignalsIn();

// Before a read of `descriptor` that may wait: while the signals are held,
// asks (select, without waiting) whether the read would return at once, and
// lets them in when it would not or cannot tell. Does nothing otherwise.
void letEndingSignalsInBeforeReading(int descriptor);

// Blocks endingSignals() until restoreSignalMask, so that a publication
// completes (or is undone) before such a signal is acted on. Returns the mask
// to restore; absent when it could not be changed or when holdEndingSignals
// holds them already.
std::optional<sigset_t> blockEndingSignals();

// Sets the signal mask back to `mask` from blockEndingSignals; a signal that
// arrived meanwhile is acted on now. Failures go unreported.
void restoreSignalMask(const sigset_t& mask);

}  // namespace zel
