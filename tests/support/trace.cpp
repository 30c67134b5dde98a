/*
 * Reads strace logs of a traced run and finds system calls in them, for tests that inject faults.
 * runTraced runs the program under strace with the log in a scratch directory, and parseTraceLog
 * splits that log into lines and rejoins calls that another thread's line split apart. textStart
 * parses each line's thread-id prefix, and loggedThread and loggedCall build on it. findCall
 * counts calls per thread and name to give a CallSite, which callAt turns back into a line of the
 * first line's thread. callFamily widens a call name to its other names through kFamilies, and
 * usableStrace checks once whether strace can trace here at all.
 */
#include "tests/support/trace.h"

#include <algorithm>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace zel::testing {

namespace {

// Where the text after a line's thread id starts: past "PID  " or
// "[pid PID] "; 0 for a line without one.
size_t textStart(const std::string& line, int* thread) {
  *thread = -1;
  // Example: "[pid  42] read(" skips "[pid " and the spaces, reads 42, then needs "]" and a space;
  // "42   read(" reads 42 at once. Both return the position of "read".
  size_t position = 0;
  const bool bracketed = line.starts_with("[pid ");
  if (bracketed) {
    position = std::string("[pid ").size();
    while (position < line.size() && line[position] == ' ') {
      ++position;
    }
  }
  // Marks where the digits should begin; if none follow, the line has no thread id and 0 is
  // returned.
  const size_t digits = position;
  int id = 0;
  while (position < line.size() && (isdigit(static_cast<unsigned char>(line[position])) != 0)) {
    id = id * 10 + (line[position] - '0');
    ++position;
  }
  if (position == digits) {
    return 0;
  }
  if (bracketed) {
    if (position == line.size() || line[position] != ']') {
      return 0;
    }
    ++position;
  }
  // thread is set only after the whole prefix checks out, so every early return leaves it at -1.
  if (position == line.size() || line[position] != ' ') {
    return 0;
  }
  while (position < line.size() && line[position] == ' ') {
    ++position;
  }
  *thread = id;
  return position;
}

// Joins each call that strace split around another thread's line:
// "PID  name(args <unfinished ...>" and, later, "PID  <... name resumed>rest"
// become "PID  name(argsrest" in the first one's place.
std::vector<std::string> joinResumed(const std::vector<std::string>& lines) {
  // strace ends the first part with " <unfinished ...>" and starts the second with "<... NAME
  // resumed>"; joinResumed matches on these two markers.
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::string kResumed = " resumed>";
  std::vector<std::string> joined;
  std::map<int, size_t> pending;  // Thread id to the index of its unfinished call.
  for (const std::string& line : lines) {
    int thread = -1;
    const size_t text = textStart(line, &thread);
    // Only a thread with an open unfinished call can resume. A "<... " line without " resumed>"
    // falls through and is kept as a line of its own.
    const auto open = pending.find(thread);
    if (open != pending.end() && line.compare(text, 5, "<... ") == 0) {
      const size_t resumed = line.find(kResumed, text);
      if (resumed != std::string::npos) {
        // Appends the text after " resumed>" to the unfinished line's slot, so the joined call
        // keeps the place where it started.
        joined[open->second] += line.substr(resumed + kResumed.size());
        pending.erase(open);
        continue;
      }
    }
    if (line.ends_with(kUnfinished)) {
      // The index is recorded before push_back, so it names the shortened line about to be added.
      pending[thread] = joined.size();
      joined.push_back(line.substr(0, line.size() - kUnfinished.size()));
      continue;
    }
    joined.push_back(line);
  }
  return joined;
}

// The names one kind of system call goes by, across systems and C libraries.
const std::vector<std::vector<std::string>> kFamilies = {
    {"open", "openat", "openat2"},
    {"write", "writev"},
    {"rename", "renameat", "renameat2"},
    {"link", "linkat"},
    {"unlink", "unlinkat"},
    {"stat", "lstat", "newfstatat", "fstatat64", "statx"},
    {"select", "pselect6"},
    {"poll", "ppoll"},
    {"getdents", "getdents64"},
    {"getrlimit", "prlimit64", "ugetrlimit"},
};

}  // namespace

int loggedThread(const std::string& line) {
  int thread = -1;
  textStart(line, &thread);
  return thread;
}

std::string loggedCall(const std::string& line) {
  int thread = -1;
  const size_t position = textStart(line, &thread);
  const size_t open = line.find('(', position);
  if (open == std::string::npos) {
    return "";
  }
  const std::string name = line.substr(position, open - position);
  // Rejects names with any other character, so signal lines such as "--- SIGCHLD" and exit lines
  // give empty text.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (isalnum(static_cast<unsigned char>(c)) != 0) || c == '_';
  });
  return plain ? name : "";
}

std::vector<std::string> callFamily(const std::string& family) {
  for (const std::vector<std::string>& names : kFamilies) {
    if (names.front() == family) {
      return names;
    }
  }
  return {family};
}

std::optional<std::string> usableStrace() {
  std::optional<std::string> strace = findOnPath("strace");
  if (!strace) {
    return std::nullopt;
  }
  // The program without arguments does nothing and exits 0.
  Run probe;
  // Runs the program without arguments under strace, with the log thrown away; a nonzero exit or
  // any error means strace cannot trace here.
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
  // -f follows children and threads, -qq silences attach and exit notices, and -y shows a path
  // next to each descriptor; the caller's options go after these and before "--".
  run.prefix = {strace, "-f", "-qq", "-y", "-o", logPath, "-e", "trace=all"};
  run.prefix.insert(run.prefix.end(), options.begin(), options.end());
  run.prefix.push_back("--");
  run.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  // A timeout of zero or less counts as unset, and tracing slows the run, so 60 seconds are given
  // then.
  if (run.timeoutSeconds <= 0) {
    run.timeoutSeconds = 60;
  }
  Traced traced;
  traced.outcome = runHook(run);
  // A missing log reads as empty text, which gives an empty log.
  traced.log = parseTraceLog(readFile(logPath).value_or(""));
  return traced;
}

std::vector<std::string> parseTraceLog(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    // A trailing newline ends the loop without adding an empty last line.
    start = end + 1;
  }
  return joinResumed(lines);
}

std::optional<CallSite> findCall(const std::vector<std::string>& log, const std::string& family,
                                 const std::vector<std::string>& needles) {
  const std::vector<std::string> names = callFamily(family);
  // Calls seen so far, by thread and name.
  std::map<std::pair<int, std::string>, int> counts;
  for (const std::string& line : log) {
    const std::string name = loggedCall(line);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      continue;
    }
    // Every call in the family is counted, by thread and exact name, before the needles are
    // checked, so the ordinal follows strace's per-call counting even past calls that do not
    // match. Example: the third openat of thread 7 gives {"openat", 3}.
    const int ordinal = ++counts[{loggedThread(line), name}];
    if (std::all_of(needles.begin(), needles.end(), [&](const std::string& needle) {
          return line.find(needle) != std::string::npos;
        })) {
      return CallSite{name, ordinal};
    }
  }
  return std::nullopt;
}

std::optional<std::string> callAt(const std::vector<std::string>& log, const CallSite& site) {
  if (log.empty()) {
    return std::nullopt;
  }
  // The first line's thread is taken as the program's own; calls made by other threads are not
  // counted.
  const int thread = loggedThread(log.front());
  int seen = 0;
  for (const std::string& line : log) {
    if (loggedThread(line) == thread && loggedCall(line) == site.name && ++seen == site.ordinal) {
      return line;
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
