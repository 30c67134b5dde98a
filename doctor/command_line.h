// The doctor's command line: its own options, then the hook's command line
// exactly as zel-hook would get it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/process.h"

namespace zel::doctor {

// What the command line asks for.
struct CommandLine {
  bool json = false;                       // --json: the report as JSON.
  bool help = false;                       // --help: the usage text.
  bool version = false;                    // --version: the version.
  std::optional<std::string_view> record;  // The file of --record.
  Arguments hook;                          // From the verb on, as zel-hook would get them.
  std::string problem;  // Why the command line cannot be read; empty when it can.
};

// Reads `arguments` (after the program's path): the options --json,
// --record FILE (or --record=FILE), --help and --version, each at most
// once, come first; the first argument that is no option, or whatever
// follows "--", is the hook's verb, and it and everything after it are
// taken as they are. An unknown option, a repeated one or --record without
// a file sets `problem`; the options read up to and after it still count.
CommandLine readCommandLine(const Arguments& arguments);

}  // namespace zel::doctor
