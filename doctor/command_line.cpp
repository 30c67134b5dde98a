/*
 * Reads the doctor's options until the first argument that is not one, or past "--", keeping only
 * the first problem met, and passes the rest on untouched as the hook's command line.
 */
#include "doctor/command_line.h"

namespace zel::doctor {

namespace {

void setOnce(bool& flag, std::string_view option, CommandLine& line) {
  // Only the first problem is kept; the flag is still set.
  if (flag && line.problem.empty()) {
    line.problem = std::string(option) + " is given twice";
  }
  flag = true;
}

void setRecord(std::string_view file, CommandLine& line) {
  if (line.record && line.problem.empty()) {
    line.problem = "--record is given twice";
  }
  if (file.empty() && line.problem.empty()) {
    line.problem = "--record needs a file name";
  }
  // The last file given wins, even after a problem: --record a --record b leaves b.
  line.record = file;
}

}  // namespace

CommandLine readCommandLine(const Arguments& arguments) {
  CommandLine line;
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    // A lone "-" is taken as the verb, not an option.
    if (!argument.starts_with('-') || argument == "-") {
      break;
    }
    if (argument == "--json") {
      setOnce(line.json, argument, line);
    } else if (argument == "--help" || argument == "-h") {
      setOnce(line.help, argument, line);
    } else if (argument == "--version") {
      setOnce(line.version, argument, line);
    } else if (argument == "--record") {
      if (i + 1 == arguments.size()) {
        setRecord("", line);
      } else {
        // ++i consumes the file, so a file named like an option is not read as one.
        setRecord(arguments[++i], line);
      }
    } else if (argument.starts_with("--record=")) {
      setRecord(argument.substr(std::string_view("--record=").size()), line);
    } else if (line.problem.empty()) {
      line.problem = "unknown option " + std::string(argument);
    }
  }
  line.hook.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return line;
}

}  // namespace zel::doctor
