// zel-hook-doctor: says what zel-hook would do in this environment, with
// this command line and payload, why, and how to mend what stops it. It
// changes nothing in the spool. With --record it stands in for zel-hook:
// silent, exit status 0, its report appended to a file.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>

#include "doctor/command_line.h"
#include "doctor/environment.h"
#include "doctor/findings.h"
#include "doctor/payload_report.h"
#include "doctor/record.h"
#include "doctor/render.h"
#include "doctor/spool_health.h"
#include "hook/io/io.h"
#include "hook/platform/signals.h"
#include "hook/process.h"
#include "hook/spool/spool.h"
#include "hook/version.h"

extern char** environ;

namespace {

using namespace zel;
using namespace zel::doctor;

// The most standard input the doctor reads, far past the hook's cap, so
// that it can tell how large an oversized payload is.
constexpr int64_t kReadCap = 16 * inputCap;

constexpr std::string_view kUsage =
    "usage: zel-hook-doctor [--json] [--record FILE] [event [NAME] | permission [--wait S]] "
    "[< payload]\n"
    "Says what zel-hook would do in this environment, with this command line and payload,\n"
    "why, and what to do about it. Changes nothing in the spool.\n"
    "  --json         the report as one JSON object\n"
    "  --record FILE  stand in for zel-hook: print nothing, exit 0, append the report to FILE\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "Exit status: 0 the hook would relay and nothing is wrong; 1 it would do nothing, or an\n"
    "error stands; 2 the command line cannot be read. See man zel-hook-doctor.\n";

// Ends the process quietly, for a stand-in that must exit 0 whatever happens.
[[noreturn]] void quietExit() {
  _exit(0);
}

std::string utcNow() {
  const time_t now = time(nullptr);
  struct tm parts {};
  char text[32];
  if (gmtime_r(&now, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "(unknown time)";
  }
  return text;
}

bool colourWanted(const Environment& environment) {
  const auto noColour = environment.find(std::string_view("NO_COLOR"));
  return isatty(STDOUT_FILENO) == 1 && (noColour == environment.end() || noColour->second.empty());
}

PayloadInput readPayload(const Arguments& hook, bool recording) {
  PayloadInput input;
  const bool reads = verbOf(hook) != Verb::none;
  // A stand-in reads as the hook does, whatever standard input is; by hand,
  // a terminal is not waited on.
  if (!reads || (!recording && isatty(STDIN_FILENO) == 1)) {
    return input;
  }
  std::optional<std::string> bytes = readAllCapped(STDIN_FILENO, kReadCap);
  input.state = bytes ? PayloadInput::State::read : PayloadInput::State::unreadable;
  if (bytes) {
    input.bytes = std::move(*bytes);
  }
  return input;
}

Report examine(const CommandLine& line, const Environment& environment, const PayloadInput& input) {
  Report report;
  if (line.record) {
    add<Code::record>(
        report,
        "zel-hook-doctor stood in for zel-hook here: it published nothing and relayed nothing",
        "put zel-hook back in the agent's settings");
  }
  if (!line.problem.empty()) {
    add<Code::commandLine>(
        report, "the doctor's command line cannot be read: " + line.problem,
        "give the doctor's options (--json, --record FILE) before the hook's verb");
  }
  const SpoolLookup lookup = lookUpSpool(environment);
  reportEnvironment(environment, lookup, report);
  SpoolState spool;
  if (report.spoolUsable) {
    const SpoolScan scan = scanSpool(lookup.candidate, time(nullptr));
    reportSpoolHealth(scan, readDroppedCounter(lookup.candidate), lookup.candidate, report);
    const PresenceLook presence = lookAtPresence(lookup.candidate);
    reportPresence(presence, lookup.candidate, report);
    spool.directory = lookup.candidate;
    spool.overQuota = dropsNewItems(scan);
    spool.presence = presence.presence;
  }
  reportPayload(line.hook, input, spool, report);
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not turn the exit status into a signal.
  (void)signal(SIGPIPE, SIG_IGN);
  const Arguments arguments = argumentsFrom(argc, argv);
  const Environment environment = environmentFrom(environ);
  const CommandLine line = readCommandLine(arguments);

  if (line.record) {
    // In the hook's place: nothing on either output, exit status 0, also
    // when the host cancels it with a signal.
    endQuietlyOnSignals();
    (void)signal(SIGXFSZ, SIG_IGN);
    std::set_new_handler(quietExit);
    std::set_terminate(quietExit);
    const PayloadInput input = readPayload(line.hook, true);
    const Report report = examine(line, environment, input);
    const auto attention = environment.find(std::string_view("ZEL_ATTENTION_FILE"));
    const RecordContext context{
        arguments, attention == environment.end() ? std::nullopt : std::optional(attention->second),
        utcNow(), static_cast<long>(getpid())};
    const std::string text =
        line.json ? renderJson(report, &context) : renderRecordText(report, context);
    (void)appendRecord(*line.record, text);
    return 0;
  }
  if (!line.problem.empty()) {
    const std::string message = "zel-hook-doctor: " + line.problem + "\n" + std::string(kUsage);
    (void)writeFully(STDERR_FILENO, message);
    return 2;
  }
  if (line.help) {
    (void)writeFully(STDOUT_FILENO, kUsage);
    return 0;
  }
  if (line.version) {
    (void)writeFully(STDOUT_FILENO, "zel-hook-doctor " ZEL_VERSION "\n");
    return 0;
  }
  const PayloadInput input = readPayload(line.hook, false);
  const Report report = examine(line, environment, input);
  const std::string text =
      line.json ? renderJson(report, nullptr) : renderText(report, colourWanted(environment));
  (void)writeFully(STDOUT_FILENO, text);
  return exitStatus(report);
}
