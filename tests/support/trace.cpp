#include "tests/support/trace.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace zel::testing {

namespace {

// Returns the system call's name at the start of a log line ("PID  name(")
// or empty text for a line that is no call (a signal or the exit).
std::string callName(const std::string& line) {
  size_t position = 0;
  while (position < line.size() && (isdigit(static_cast<unsigned char>(line[position])) != 0)) {
    ++position;
  }
  while (position < line.size() && line[position] == ' ') {
    ++position;
  }
  const size_t open = line.find('(', position);
  if (open == std::string::npos) {
    return "";
  }
  const std::string name = line.substr(position, open - position);
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (isalnum(static_cast<unsigned char>(c)) != 0) || c == '_';
  });
  return plain ? name : "";
}

}  // namespace

std::optional<std::string> usableStrace() {
  std::optional<std::string> strace = findOnPath("strace");
  if (!strace) {
    return std::nullopt;
  }
  // The program without arguments does nothing and exits 0.
  Run probe;
  probe.prefix = {*strace, "-f", "-qq", "-o", "/dev/null", "--"};
  probe.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  probe.timeoutSeconds = 30;
  const Outcome outcome = runHook(probe);
  if (outcome.exitStatus != 0 || !outcome.error.empty()) {
    return std::nullopt;
  }
  return strace;
}

Traced runTraced(const std::string& strace, Run run, const std::vector<std::string>& options) {
  Scratch files;
  const std::string logPath = files.at("strace.log");
  run.prefix = {strace, "-f", "-qq", "-y", "-o", logPath, "-e", "trace=all"};
  run.prefix.insert(run.prefix.end(), options.begin(), options.end());
  run.prefix.push_back("--");
  run.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  if (run.timeoutSeconds <= 0) {
    run.timeoutSeconds = 60;
  }
  Traced traced;
  traced.outcome = runHook(run);
  const std::string log = readFile(logPath).value_or("");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) {
      end = log.size();
    }
    traced.log.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return traced;
}

std::optional<CallSite> findCall(const std::vector<std::string>& log, const std::string& name,
                                 const std::vector<std::string>& needles) {
  int ordinal = 0;
  for (const std::string& line : log) {
    if (callName(line) != name) {
      continue;
    }
    ++ordinal;
    if (std::all_of(needles.begin(), needles.end(), [&](const std::string& needle) {
          return line.find(needle) != std::string::npos;
        })) {
      return CallSite{name, ordinal};
    }
  }
  return std::nullopt;
}

std::vector<std::string> linesWith(const std::vector<std::string>& log, const std::string& needle) {
  std::vector<std::string> found;
  std::copy_if(log.begin(), log.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.find(needle) != std::string::npos; });
  return found;
}

}  // namespace zel::testing
