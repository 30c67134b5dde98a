/*
 * Turns the checker's arguments into a CommandLine: options up to the first "--", then the
 * companion's command taken whole. Every bad input goes through problem, which keeps only the
 * first message, so parsing always runs to the end and the report names the earliest problem.
 * --only resolves ids and rule numbers against catalogue() with judgesRule, and --grace and
 * --answer-within go through setSeconds, which leaves the default in place on a bad value.
 */
#include "companion-check/command_line.h"

#include <cmath>
#include <cstdlib>

namespace zel::check {

namespace {

// Only the first problem is kept: once a message is set, later calls do nothing, so the user sees
// the problem that comes earliest in the arguments.
void problem(CommandLine& line, std::string text) {
  if (line.problem.empty()) {
    line.problem = std::move(text);
  }
}

// Adds the checks that `list` names (ids or rule numbers, comma-separated).
void addOnly(CommandLine& line, std::string_view list) {
  // An empty list gets a problem, and the loop below does nothing for it. A trailing comma, as in
  // "3,", ends the loop after "3" because the rest is empty.
  if (list.empty()) {
    problem(line, "--only needs a check or a rule number");
  }
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    // Without a comma the item is the whole rest and the list empties, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    bool found = false;
    for (const CheckInfo& check : catalogue()) {
      bool ruleMatches = false;
      // The item is compared whole with each rule number, so "1" matches only rule 1 and never 11.
      // Because only is a set, an item that matches several ways adds each check once.
      for (int rule = 1; rule <= kRules; ++rule) {
        ruleMatches = ruleMatches || (item == std::to_string(rule) && judgesRule(check, rule));
      }
      // Every matching check is added, not just the first: "5" adds both checks of rule 5.
      if (check.id == item || ruleMatches) {
        line.only.insert(check.check);
        found = true;
      }
    }
    if (!found) {
      problem(line, "--only: no check or rule " + std::string(item) + " (see --help)");
    }
  }
}

// Sets `seconds` from `text`: more than 0, at most 600.
void setSeconds(CommandLine& line, std::string_view option, std::string_view text,
                double& seconds) {
  // strtod needs a terminated string, and the copy gives it one. The end pointer must reach the
  // copy's end, so "5s" is refused, and isfinite refuses "nan".
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0 ||
      value > 600) {
    problem(line, std::string(option) + " needs seconds, more than 0 and at most 600: " + copy);
    return;
  }
  seconds = value;
}

}  // namespace

CommandLine readCommandLine(const Arguments& arguments) {
  CommandLine line;
  size_t i = 0;
  bool command = false;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Whether a next argument exists that this option can take as its value.
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--") {
      // The flag records that the separator was seen, so "--" with nothing after it still leaves
      // the command empty and fails below.
      ++i;
      command = true;
      break;
    }
    if (argument == "--json") {
      line.json = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--only" || argument == "--grace" || argument == "--answer-within" ||
               argument == "--hook") {
      if (!hasValue) {
        problem(line, std::string(argument) + " needs a value");
        continue;
      }
      // The next argument is taken as the value whatever it is: "--hook --" takes "--" as the
      // path.
      const std::string_view value = arguments[++i];
      if (argument == "--only") {
        addOnly(line, value);
      } else if (argument == "--grace") {
        setSeconds(line, argument, value, line.grace);
      } else if (argument == "--answer-within") {
        setSeconds(line, argument, value, line.answerWithin);
      } else if (value.empty()) {
        problem(line, "--hook needs a path");
      } else {
        line.hook = value;
      }
    } else {
      problem(line, "unknown option " + std::string(argument) +
                        " (the companion's command comes after --)");
    }
  }
  // Everything after the first separator is the command, options included: a later "--json"
  // belongs to the companion.
  if (command) {
    line.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  }
  // --help and --version need no command.
  if (line.command.empty() && !line.help && !line.version) {
    problem(line, "no companion command: give it after --");
  }
  return line;
}

}  // namespace zel::check
