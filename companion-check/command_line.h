// The checker's command line: its options, then "--" and the companion's
// command.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "companion-check/checks.h"
#include "hook/process.h"

namespace zel::check {

// What the command line asks for.
struct CommandLine {
  bool json = false;                 // --json: the report as JSON.
  bool help = false;                 // --help
  bool version = false;              // --version
  std::set<Check> only;              // --only: the checks, from ids or rule numbers.
  double grace = 5;                  // --grace S: the companion's grace.
  double answerWithin = 4;           // --answer-within S: each request's time to be answered.
  std::string hook;                  // --hook PATH; empty: the zel-hook beside the checker.
  std::vector<std::string> command;  // After "--": the companion's command and arguments.
  std::string problem;               // Why the command line cannot be read; empty when it can.
};

// Reads `arguments` (after the program's path). --only takes check ids or
// rule numbers, separated by commas, and may be given again; --grace and
// --answer-within take a number of seconds greater than 0 and at most 600. Everything after the
// first "--" is the companion's command, which must not be empty unless
// --help or --version is given. Sets `problem` for an unknown option, an
// unknown check or rule, a missing or bad value, or a missing command.
CommandLine readCommandLine(const Arguments& arguments);

}  // namespace zel::check
