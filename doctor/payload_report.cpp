#include "doctor/payload_report.h"

#include <sys/stat.h>

#include <cstdio>

#include "doctor/describe.h"
#include "hook/io/io.h"
#include "hook/payload/scan.h"
#include "hook/relay/event.h"
#include "hook/relay/permission.h"
#include "hook/relay/response.h"
#include "hook/spool/spool.h"

namespace zel::doctor {

namespace {

constexpr std::string_view kRandomId = "<16 random hexadecimal digits>";

std::string commandText(const Arguments& arguments) {
  std::string text = "zel-hook";
  for (const std::string_view argument : arguments) {
    text += ' ';
    text += shellQuoted(argument);
  }
  return text;
}

// Returns `text` between double quotes (built by appending: a literal
// followed by a temporary string trips a false -Wrestrict in GCC 12).
std::string inQuotes(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string secondsText(double seconds) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%g", seconds);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : "?";
}

bool exists(const std::string& path, struct stat& status) {
  return lstat(path.c_str(), &status) == 0;
}

// The item id as the hook takes it, and whether it is drawn at random.
struct Id {
  std::string text;  // The scanned id, or kRandomId.
  bool random = true;
  bool withinToolInput = false;
};

Id idOf(std::string_view payload) {
  const std::optional<ScannedValue> scanned = scanItemId(payload);
  if (!scanned) {
    return {std::string(kRandomId), true, false};
  }
  return {scanned->value, false, withinToolInput(payload, scanned->at)};
}

// Reports the event the hook would publish as `named`, and returns whether
// it would be published.
bool reportEvent(std::optional<std::string_view> named, std::string_view payload,
                 const SpoolState& spool, bool passing, Report& report, std::string& summary) {
  const Id id = idOf(payload);
  const std::string namePart = sanitizedEventName(named);
  const std::string file = eventFileName(namePart, id.text);
  std::string message = "the event file would be " + file;
  if (named && *named != namePart) {
    message += " (the name " + inQuotes(*named) +
               " keeps only letters, marks and numbers, at most 32 of them)";
  }
  if (id.random) {
    message += "; the payload has no usable tool_use_id, so the id is drawn at random";
  } else if (id.withinToolInput) {
    message += "; its id comes from a tool_use_id inside the tool's input";
  }
  Finding& finding = add(report, Code::eventFile, message);
  if (!spool.directory) {
    summary += " would publish nothing: there is no usable spool";
    return false;
  }
  const std::string path = *spool.directory + "/" + file;
  finding.path = path;
  if (spool.overQuota) {
    summary += " would publish nothing: the spool is over its quota, so the " +
               std::string(passing ? "request" : "event") + " is dropped and counted";
    return false;
  }
  struct stat status {};
  if (!id.random && exists(path, status)) {
    if (S_ISDIR(status.st_mode)) {
      Finding& blocked = add(report, Code::eventBlocked,
                             "a directory stands at " + path + ", which the event cannot replace",
                             "rm -r " + shellQuoted(path));
      blocked.path = path;
      summary += " would publish nothing: a directory holds the event's name";
      return false;
    }
    Finding& replaces = add(report, Code::eventReplaces,
                            path + " is already there (" + fileKind(status.st_mode) +
                                "), and the event would replace it",
                            "have the companion remove each event file once it has read it");
    replaces.path = path;
  }
  summary += " would publish " + file;
  return true;
}

void reportWait(const Arguments& rest, const std::string& response, Report& report) {
  const WaitReading wait = readWait(rest);
  const std::string seconds = secondsText(wait.seconds);
  const std::string timeout = "the agent's own timeout for this hook must be longer";
  switch (wait.source) {
    case WaitSource::missing:
      add(report, Code::wait,
          "no --wait: the hook waits the default " + seconds + " s for " + response + "; " +
              timeout);
      return;
    case WaitSource::taken:
      add(report, Code::wait, "the hook waits " + seconds + " s for " + response + "; " + timeout);
      return;
    case WaitSource::clamped:
      add(report, Code::waitClamped,
          "--wait " + std::string(wait.value) + " is more than the longest wait of " +
              secondsText(longestWait) + " s: the hook waits " + seconds + " s",
          "give --wait at most " + secondsText(longestWait));
      return;
    case WaitSource::unreadable:
      add(report, Code::waitUnreadable,
          "--wait " + inQuotes(wait.value) +
              " is no number greater than 0: the hook waits the default " + seconds + " s",
          "give --wait a number of seconds, such as --wait 120");
      return;
  }
}

// Reports what the hook does with a permission payload that needs an
// answer, and returns whether it would publish the request.
bool reportRequest(const Arguments& rest, std::string_view payload, const std::string& keys,
                   const SpoolState& spool, Report& report, std::string& summary) {
  Id id = idOf(payload);
  // The request finding comes first; its file name is settled below.
  const size_t request = report.findings.size();
  add(report, Code::request, keys + ": a request that needs an answer");
  if (id.random) {
    add(report, Code::idRandom,
        "the payload has no usable tool_use_id, so the request id is drawn at random");
  } else if (id.withinToolInput) {
    add(report, Code::idFromToolInput,
        "the request id " + id.text +
            " comes from a tool_use_id inside the tool's input, which whoever steers the agent "
            "may choose: a response left over for that id would answer this request",
        "have the companion remove each response once its request is answered");
  }
  if (!spool.directory) {
    summary += " would publish nothing: there is no usable spool";
    reportWait(rest, "res-" + id.text + ".json", report);
    return false;
  }
  if (spool.overQuota) {
    summary +=
        " would publish nothing: the spool is over its quota, so the request is dropped and "
        "counted, and the hook returns at once";
    return false;
  }
  const std::string& directory = *spool.directory;
  std::string name = "req-" + id.text + ".json";
  struct stat status {};
  if (!id.random && exists(directory + "/" + name, status)) {
    const std::string taken = directory + "/" + name;
    id.text += "-2";
    name = "req-" + id.text + ".json";
    const std::string second = directory + "/" + name;
    if (exists(second, status)) {
      Finding& finding =
          add(report, Code::requestNamesTaken,
              taken + " and " + second + " are both taken: nothing would be published",
              "have the companion remove each request once it has read it");
      finding.path = taken;
      summary += " would publish nothing: both request names are taken";
      return false;
    }
    Finding& finding = add(report, Code::requestNameTaken,
                           taken + " is taken, so the request would be " + name +
                               " and its response res-" + id.text + ".json",
                           "have the companion remove each request once it has read it");
    finding.path = taken;
  }
  const std::string response = "res-" + id.text + ".json";
  report.findings[request].message +=
      "; the request file would be " + name + ", answered by " + response;
  report.findings[request].path = directory + "/" + name;
  const std::string responsePath = directory + "/" + response;
  const CappedRead ready = readFileCappedWithReason(responsePath, responseCap);
  if (ready.content) {
    Finding& finding = add(
        report, Code::responseReady,
        response + " is already there (" +
            groupedNumber(static_cast<int64_t>(ready.content->size())) +
            " bytes): the hook would relay it at once, before the companion sees the request",
        "rm " + shellQuoted(responsePath) + " unless it is the answer meant for this very request");
    finding.path = responsePath;
    summary += " would publish " + name + " and relay the waiting " + response + " at once";
    return true;
  }
  reportWait(rest, response, report);
  summary += " would publish " + name + " and wait for " + response;
  return true;
}

}  // namespace

void reportPayload(const Arguments& arguments, const PayloadInput& input, const SpoolState& spool,
                   Report& report) {
  if (arguments.empty()) {
    report.summary = "no verb given: what zel-hook would find in this environment";
    return;
  }
  const std::string_view verb = arguments[0];
  std::string summary = commandText(arguments);
  if (verb != "event" && verb != "permission") {
    add(report, Code::unknownVerb,
        inQuotes(verb) +
            " is no verb of zel-hook (event, permission): the hook does nothing, and reads "
            "nothing",
        "write the hook's command as zel-hook event NAME, or zel-hook permission --wait SECONDS");
    report.relays = false;
    report.summary = summary + " does nothing";
    return;
  }
  const Arguments rest(arguments.begin() + 1, arguments.end());
  switch (input.state) {
    case PayloadInput::State::notRead:
      add(report, Code::noPayload, "standard input is a terminal, so no payload was read",
          "pipe a payload in to see what the hook would do with it, such as: echo '{}' | "
          "zel-hook-doctor " +
              std::string(verb));
      if (verb == "permission") {
        reportWait(rest, "the response", report);
      }
      report.summary = summary + ": no payload to judge";
      return;
    case PayloadInput::State::unreadable:
      add(report, Code::payloadUnreadable,
          "standard input could not be read to its end (a read failed, or it holds far more than "
          "the cap): the hook publishes nothing",
          "check what the agent writes to the hook's standard input");
      report.relays = false;
      report.summary = summary + " would publish nothing: the payload cannot be read";
      return;
    case PayloadInput::State::read:
      break;
  }
  const std::string_view payload = input.bytes;
  const auto size = static_cast<int64_t>(payload.size());
  if (size > inputCap) {
    add(report, Code::payloadTooLarge,
        "the payload holds " + groupedNumber(size) + " bytes, more than the cap of " +
            groupedNumber(inputCap) + ": the hook publishes nothing",
        "keep payloads at most " + groupedNumber(inputCap) + " bytes");
    report.relays = false;
    report.summary = summary + " would publish nothing: the payload is over the cap";
    return;
  }
  add(report, Code::payloadSize,
      "the payload holds " + groupedNumber(size) + " of at most " + groupedNumber(inputCap) +
          " bytes");

  if (verb == "event") {
    const std::optional<std::string_view> named =
        arguments.size() > 1 ? std::optional(arguments[1]) : std::nullopt;
    report.relays = reportEvent(named, payload, spool, false, report, summary);
    report.summary = summary;
    return;
  }
  if (payload.empty()) {
    add(report, Code::payloadEmpty,
        "the payload is empty: the hook publishes no request and returns at once",
        "check what the agent writes to the hook's standard input");
    report.relays = false;
    report.summary = summary + " would publish nothing: the payload is empty";
    return;
  }
  const int64_t limit = toolInputKeyLimit(payload);
  const std::optional<std::string> tool = scanStringValue("tool_name", payload, limit);
  const std::optional<std::string> mode = scanStringValue("permission_mode", payload, limit);
  std::string keys = "before \"tool_input\": tool_name " + (tool ? *tool : "(none)") +
                     ", permission_mode " + (mode ? *mode : "(none)");
  const PassThrough cause = passThroughCause(payload);
  if (cause.key != PassThroughKey::none) {
    const std::string why = cause.key == PassThroughKey::toolName
                                ? "the tool " + cause.value + " asks the user itself"
                                : "the permission mode " + cause.value + " needs no decision";
    add(report, Code::passThrough,
        keys + ": " + why +
            ", so the request passes through as a PreToolUse event and the hook "
            "returns at once with no output");
    report.relays = reportEvent("PreToolUse", payload, spool, true, report, summary);
    report.summary = summary;
    return;
  }
  report.relays = reportRequest(rest, payload, keys, spool, report, summary);
  report.summary = summary;
}

}  // namespace zel::doctor
