// Test support: runs the zel-hook program as a child process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

struct Run {
  std::vector<std::string> arguments;    // After the program's path.
  std::string input;                     // Standard input, from a file.
  std::vector<std::string> environment;  // NAME=value entries, nothing else.
  bool closedOutput = false;             // Standard output is a pipe whose reader is gone.
  // A command that runs the program in its turn, such as strace and its
  // options; the program's path and arguments follow it.
  std::vector<std::string> prefix = {};
  double timeoutSeconds = 0;  // When above 0, the child is killed after so long.
  // When 0 or more, the child reads this descriptor (which the caller owns
  // and closes) instead of a file holding `input`.
  int inputFrom = -1;
  // When 0 or more, the child writes its standard output to this descriptor
  // (which the caller owns and closes) instead of a file; Outcome::output
  // then stays empty.
  int outputTo = -1;
  // The program to run; empty for hookBinary().
  std::string binary = {};
  // Left to the program as a host may leave them, set right before it starts
  // (by zel-hook-test-launch, after the prefix) so that they carry across
  // exec: a signal number left ignored (0: none), an alarm in seconds (0:
  // none), a file-size limit in bytes (negative: none).
  int ignoredSignal = 0;
  unsigned alarmSeconds = 0;
  long long fileSizeLimit = -1;
  // Starts the child in a process group of its own. Its parent, the test, is
  // in another group of the same session, so the group is not orphaned and a
  // stop signal such as SIGTSTP stops it (one sent to a process of an
  // orphaned group is discarded, which a test runner's group may be).
  bool ownProcessGroup = false;
};

struct Outcome {
  int exitStatus = -1;  // -1 when the child did not exit normally.
  int signal = 0;       // The signal that ended the child, if any.
  std::string output;
  std::string error;
  long inputConsumed = -1;  // How many bytes of standard input it read.
  bool timedOut = false;    // The child outlived Run::timeoutSeconds and was killed.
};

// A child started by startHook, not yet waited for.
struct Started {
  int pid = -1;    // -1 when it could not be started.
  int input = -1;  // The input file, shared with the child; -1 for inputFrom.
  std::string outputPath;
  std::string errorPath;
  bool closedOutput = false;  // Also set when the output went to Run::outputTo.
  double timeoutSeconds = 0;
  std::string files;  // The directory that holds the child's input and output files.
};

// Returns the program under test: $ZEL_HOOK_BINARY when set, otherwise the
// one built beside the tests.
std::string hookBinary();

// Runs the program as `run` says and waits for it.
Outcome runHook(const Run& run);

// Starts the program as `run` says, with its input and output in files under
// `files` (an existing directory), and returns at once. Fails the running
// test when it cannot start.
Started startHook(const Run& run, const std::string& files);

// Waits for a child from startHook (killing it once its timeout has passed)
// and returns what it did.
Outcome finishHook(const Started& started);

// Checks that the program ended as it always must: exit status 0, no signal,
// within its timeout, nothing on standard error. `label` names the case in
// the failure messages.
void expectQuiet(const Outcome& outcome, std::string_view label = "");

// Returns the full path of `command` found on $PATH, or absent.
std::optional<std::string> findOnPath(std::string_view command);

// Returns the command that runs a program as otherUser() (its group too,
// no supplementary groups) with `setpriv`, for Run::prefix; needs root.
std::vector<std::string> asOtherUser(const std::string& setpriv);

// Returns "ZEL_ATTENTION_FILE=" and names::attentionForSpool(`spool`), so
// that the program resolves `spool` (which must end in names::spoolSuffix).
std::string attentionFor(const std::string& spool);

}  // namespace zel::testing
