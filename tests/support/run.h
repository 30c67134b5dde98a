// Test support: runs the zel-hook program as a child process.
#pragma once

#include <string>
#include <vector>

namespace zel::testing {

struct Run {
  std::vector<std::string> arguments;    // After the program's path.
  std::string input;                     // Standard input, from a file.
  std::vector<std::string> environment;  // NAME=value entries, nothing else.
  bool closedOutput = false;             // Standard output is a pipe whose reader is gone.
};

struct Outcome {
  int exitStatus = -1;  // -1 when the child did not exit normally.
  int signal = 0;       // The signal that ended the child, if any.
  std::string output;
  std::string error;
  long inputConsumed = -1;  // How many bytes of standard input it read.
};

// Returns the program under test: $ZEL_HOOK_BINARY when set, otherwise the
// one built beside the tests.
std::string hookBinary();

// Runs the program as `run` says and waits for it.
Outcome runHook(const Run& run);

// Returns "ZEL_ATTENTION_FILE=" + `spool` with ".hooks" removed, so that the
// program resolves `spool` (which must end in ".hooks").
std::string attentionFor(const std::string& spool);

}  // namespace zel::testing
