// zel-companion-check: runs a companion in a scratch spool of its own,
// drives it with the real zel-hook, and reports, rule by rule of
// docs/protocol.md section 4, what it does right and what it breaks.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "companion-check/command_line.h"
#include "companion-check/judge.h"
#include "companion-check/report.h"
#include "companion-check/session.h"
#include "hook/io/io.h"
#include "hook/process.h"
#include "hook/version.h"

namespace {

using namespace zel;
using namespace zel::check;

// Printed on standard output for --help, and on standard error after any command-line problem.
constexpr std::string_view kUsage =
    "usage: zel-companion-check [--json] [--only RULE...] [--grace S] [--answer-within S]\n"
    "                           [--hook PATH] -- COMMAND [ARGS...]\n"
    "Starts the companion COMMAND with ZEL_ATTENTION_FILE set to a scratch file of its own,\n"
    "drives it with zel-hook, and says which rules of the spool protocol it keeps.\n"
    "The companion must answer every request by itself, within --answer-within seconds.\n"
    "  --json             the report as one JSON object\n"
    "  --only RULE        only these checks: ids or rule numbers, comma-separated (repeatable)\n"
    "  --grace S          the companion's grace before it removes an answer (default 5)\n"
    "  --answer-within S  the time it has to answer each request (default 4)\n"
    "  --hook PATH        the zel-hook to drive it with (default: the one beside this program)\n"
    "Exit status: 0 no check failed; 1 a check failed; 2 the command line cannot be read\n"
    "or the checks could not run. See man zel-companion-check.\n";

// stat follows symbolic links, so a link to an executable file counts; a directory with its
// execute bits set is rejected by S_ISREG. access tests against the real user, not the effective
// one.
bool executable(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The zel-hook in the directory this program was started from: the one
// argv[0] names, or the first on PATH.
std::string hookBeside(std::string_view self) {
  // A name with a slash is trusted for its directory without any PATH search:
  // "./bin/zel-companion-check" gives "./bin/zel-hook", even if no such hook exists.
  if (self.find('/') != std::string_view::npos) {
    return std::string(self.substr(0, self.rfind('/') + 1)) + "zel-hook";
  }
  const char* path = getenv("PATH");
  std::string_view directories = path != nullptr ? path : "";
  // Finds the first PATH directory holding an executable named like this program. For example,
  // PATH "/usr/bin::/opt/zel" tries "/usr/bin", then ".", then "/opt/zel".
  while (!directories.empty()) {
    const size_t colon = directories.find(':');
    // An empty entry of PATH is the working directory.
    const std::string_view entry = directories.substr(0, colon);
    const std::string directory(entry.empty() ? std::string_view(".") : entry);
    // The last entry has no colon, so substr(0, npos) above took all of it and the loop ends here.
    directories =
        colon == std::string_view::npos ? std::string_view() : directories.substr(colon + 1);
    if (executable(directory + "/" + std::string(self))) {
      return directory + "/zel-hook";
    }
  }
  // Nothing was found, for instance when argc is 0 and self is empty. The bare name is then tested
  // by main against the working directory.
  return "zel-hook";
}

// Returns status so that each exit path is a single return. A failed write is ignored.
int say(int descriptor, std::string_view text, int status) {
  (void)writeFully(descriptor, text);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  (void)signal(SIGPIPE, SIG_IGN);
  const CommandLine line = readCommandLine(argumentsFrom(argc, argv));
  // A command-line problem wins over --help and --version, so "--help --bogus" exits 2.
  if (!line.problem.empty()) {
    return say(STDERR_FILENO, "zel-companion-check: " + line.problem + "\n" + std::string(kUsage),
               2);
  }
  if (line.help) {
    return say(STDOUT_FILENO, kUsage, 0);
  }
  if (line.version) {
    return say(STDOUT_FILENO, "zel-companion-check " ZEL_VERSION "\n", 0);
  }
  Settings settings;
  settings.command = line.command;
  settings.grace = line.grace;
  settings.wait = line.answerWithin;
  settings.only = line.only;
  settings.hook = line.hook.empty() ? hookBeside(argc > 0 ? argv[0] : "") : line.hook;
  // Checked before any session starts, so a missing hook gives exit 2 and not a run of failed
  // checks.
  if (!executable(settings.hook)) {
    return say(
        STDERR_FILENO,
        "zel-companion-check: no zel-hook to run at " + settings.hook + " (give --hook PATH)\n", 2);
  }

  std::string problem;
  // problem is set when the checks could not run. seen may still carry the companion's output
  // tail.
  const Observations seen = runSession(settings, problem);
  // interruption() gives a signal number, or 0 when none ended the run. The return below is
  // reached only if that signal's default action does not end the process.
  if (const int number = interruption(); number != 0) {
    // Everything started is stopped and the scratch directory is gone: end
    // as the signal ends a program.
    (void)signal(number, SIG_DFL);
    (void)raise(number);
    return 2;
  }
  if (!problem.empty()) {
    std::string text = "zel-companion-check: " + problem + "; no check can be judged\n";
    if (!seen.logTail.empty()) {
      text += "the companion's last output:\n" + seen.logTail + "\n";
    }
    return say(STDERR_FILENO, text, 2);
  }
  std::vector<Result> results;
  // Results are filtered by --only here, even though settings.only was also given to the session;
  // an empty set keeps every check.
  for (Result& result : judge(seen, settings.grace, geteuid())) {
    if (line.only.empty() || line.only.contains(result.check->check)) {
      results.push_back(std::move(result));
    }
  }
  Heading heading;
  heading.command = line.command;
  heading.grace = line.grace;
  heading.answerWithin = line.answerWithin;
  heading.inotify = seen.timeline.inotify;
  heading.notDone = trialsNotDone(seen, results);
  // Only a failed verdict makes the exit status 1; results that were not observed or not judged do
  // not count.
  bool failed = false;
  for (const Result& result : results) {
    failed = failed || result.verdict == Verdict::failed;
  }
  const std::string report =
      line.json ? renderJson(heading, results) : renderText(heading, results);
  return say(STDOUT_FILENO, report, failed ? 1 : 0);
}
