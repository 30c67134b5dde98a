#include "doctor/payload_report.h"

#include <sys/stat.h>

#include <cstdio>

#include "doctor/describe.h"
#include "hook/io/io.h"
#include "hook/relay/event.h"
#include "hook/relay/permission.h"
#include "hook/relay/response.h"
#include "hook/spool/spool.h"
#include "text/text.h"

namespace zel::doctor {

namespace {

std::string commandText(const Arguments& arguments) {
  std::string text = "zel-hook";
  for (const std::string_view argument : arguments) {
    text += ' ';
    text += text::shellQuoted(argument);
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

// The id the hook takes for display: the scanned id, or a placeholder for
// one drawn at random.
std::string idText(const IdOrigin& origin) {
  if (origin.source != IdSource::random) {
    return origin.id;
  }
  std::string text = "<";
  text += std::to_string(2 * randomIdBytes);
  text += " random hexadecimal digits>";
  return text;
}

// What a report of one publication found: whether the hook would publish,
// and the end of the summary that says so.
struct Verdict {
  bool relays = false;
  std::string summary;
};

// Reports the event the hook would publish as `named`.
Verdict reportEvent(std::string_view named, std::string_view payload, const SpoolState& spool,
                    bool passing, Report& report) {
  const IdOrigin origin = itemIdOrigin(payload);
  const std::string namePart = sanitizedEventName(named);
  const std::string file = eventFileName(namePart, idText(origin));
  std::string message = "the event file would be " + file;
  if (named != namePart) {
    message += " (the name " + inQuotes(named) +
               " keeps only letters, marks and numbers, at most 32 of them)";
  }
  if (origin.source == IdSource::random) {
    message += "; the payload has no usable tool_use_id, so the id is drawn at random";
  } else if (origin.source == IdSource::toolInput) {
    message += "; its id comes from a tool_use_id inside the tool's input";
  }
  Finding& finding = add(report, Code::eventFile, message);
  if (!spool.directory) {
    return {false, " would publish nothing: there is no usable spool"};
  }
  const std::string path = *spool.directory + "/" + file;
  finding.path = path;
  if (spool.overQuota) {
    return {false, " would publish nothing: the spool is over its quota, so the " +
                       std::string(passing ? "request" : "event") + " is dropped and counted"};
  }
  struct stat status {};
  if (origin.source != IdSource::random && exists(path, status)) {
    if (S_ISDIR(status.st_mode)) {
      Finding& blocked = add(report, Code::eventBlocked,
                             "a directory stands at " + path + ", which the event cannot replace",
                             "rm -r " + text::shellQuoted(path));
      blocked.path = path;
      return {false, " would publish nothing: a directory holds the event's name"};
    }
    Finding& replaces = add(report, Code::eventReplaces,
                            path + " is already there (" + fileKind(status.st_mode) +
                                "), and the event would replace it",
                            "have the companion remove each event file once it has read it");
    replaces.path = path;
  }
  return {true, " would publish " + file};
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

// Where the request would go: the ids tried in turn, as the hook tries
// them, the first whose name is free, and the names found taken.
struct RequestNaming {
  std::optional<std::string> id;   // The id published under; absent when every name is taken.
  std::vector<std::string> taken;  // The paths of the taken names, in the order tried.
};

RequestNaming nameRequest(const std::string& directory, const IdOrigin& origin) {
  RequestNaming naming;
  if (origin.source == IdSource::random) {
    // A fresh random id finds its name free.
    naming.id = idText(origin);
    return naming;
  }
  for (const std::string& tried : requestIdsToTry(origin.id)) {
    const std::string path = directory + "/" + requestFileName(tried);
    struct stat status {};
    if (!exists(path, status)) {
      naming.id = tried;
      return naming;
    }
    naming.taken.push_back(path);
  }
  return naming;
}

// Reports what the hook does with a permission payload that needs an
// answer.
Verdict reportRequest(const Arguments& rest, std::string_view payload, const std::string& keys,
                      const SpoolState& spool, Report& report) {
  const IdOrigin origin = itemIdOrigin(payload);
  const std::string id = idText(origin);
  // The hook returns before it names the request when there is no spool,
  // when the companion that declared its presence is gone, or when the
  // spool is over its quota.
  std::optional<RequestNaming> naming;
  const bool gone = spool.presence == Presence::notHeld;
  if (spool.directory && !gone && !spool.overQuota) {
    naming = nameRequest(*spool.directory, origin);
  }
  std::string message = keys + ": a request that needs an answer";
  if (naming && naming->id) {
    message += "; the request file would be " + requestFileName(*naming->id) + ", answered by " +
               responseFileName(*naming->id);
  }
  Finding& request = add(report, Code::request, message);
  if (naming && naming->id) {
    request.path = *spool.directory + "/" + requestFileName(*naming->id);
  }
  if (origin.source == IdSource::random) {
    add(report, Code::idRandom,
        "the payload has no usable tool_use_id, so the request id is drawn at random");
  } else if (origin.source == IdSource::toolInput) {
    add(report, Code::idFromToolInput,
        "the request id " + id +
            " comes from a tool_use_id inside the tool's input, which whoever steers the agent "
            "may choose: a response left over for that id would answer this request",
        "have the companion remove each response once its request is answered");
  }
  if (!spool.directory) {
    return {false, " would publish nothing: there is no usable spool, so the hook returns at once"};
  }
  if (gone) {
    return {false,
            " would publish nothing: the companion declared its presence and is not running, so "
            "the hook returns at once"};
  }
  if (spool.overQuota) {
    return {false,
            " would publish nothing: the spool is over its quota, so the request is dropped and "
            "counted, and the hook returns at once"};
  }
  if (!naming->id) {
    Finding& finding = add(report, Code::requestNamesTaken,
                           naming->taken[0] + " and " + naming->taken[1] +
                               " are both taken: nothing would be published",
                           "have the companion remove each request once it has read it");
    finding.path = naming->taken[0];
    return {false, " would publish nothing: both request names are taken"};
  }
  const std::string name = requestFileName(*naming->id);
  const std::string response = responseFileName(*naming->id);
  if (!naming->taken.empty()) {
    Finding& finding = add(report, Code::requestNameTaken,
                           naming->taken[0] + " is taken, so the request would be " + name +
                               " and its response " + response,
                           "have the companion remove each request once it has read it");
    finding.path = naming->taken[0];
  }
  const std::string responsePath = *spool.directory + "/" + response;
  const CappedRead ready = readFileCappedWithReason(responsePath, responseCap);
  if (ready.content) {
    Finding& finding =
        add(report, Code::responseReady,
            response + " is already there (" +
                groupedNumber(static_cast<int64_t>(ready.content->size())) +
                " bytes): the hook would relay it at once, before the companion sees the request",
            "rm " + text::shellQuoted(responsePath) +
                " unless it is the answer meant for this very request");
    finding.path = responsePath;
    return {true, " would publish " + name + " and relay the waiting " + response + " at once"};
  }
  reportWait(rest, response, report);
  return {true, " would publish " + name + " and wait for " + response};
}

}  // namespace

void reportPayload(const Arguments& arguments, const PayloadInput& input, const SpoolState& spool,
                   Report& report) {
  if (arguments.empty()) {
    report.summary = "no verb given: what zel-hook would find in this environment";
    return;
  }
  const std::string_view verb = arguments[0];
  const std::string command = commandText(arguments);
  const Verb known = verbOf(arguments);
  if (known == Verb::none) {
    add(report, Code::unknownVerb,
        inQuotes(verb) + " is no verb of zel-hook (" + std::string(eventVerb) + ", " +
            std::string(permissionVerb) + "): the hook does nothing, and reads nothing",
        "write the hook's command as zel-hook event NAME, or zel-hook permission --wait SECONDS");
    report.relays = false;
    report.summary = command + " does nothing";
    return;
  }
  const Arguments rest(arguments.begin() + 1, arguments.end());
  switch (input.state) {
    case PayloadInput::State::notRead:
      add(report, Code::noPayload, "standard input is a terminal, so no payload was read",
          "pipe a payload in to see what the hook would do with it, such as: echo '{}' | "
          "zel-hook-doctor " +
              std::string(verb));
      // Without a spool the hook returns at once: no wait to speak of.
      if (known == Verb::permission && spool.directory) {
        reportWait(rest, "the response", report);
      }
      report.summary = command + ": no payload to judge";
      return;
    case PayloadInput::State::unreadable:
      add(report, Code::payloadUnreadable,
          "standard input could not be read to its end (a read failed, or it holds far more than "
          "the cap): the hook publishes nothing",
          "check what the agent writes to the hook's standard input");
      report.relays = false;
      report.summary = command + " would publish nothing: the payload cannot be read";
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
    report.summary = command + " would publish nothing: the payload is over the cap";
    return;
  }
  add(report, Code::payloadSize,
      "the payload holds " + groupedNumber(size) + " of at most " + groupedNumber(inputCap) +
          " bytes");

  Verdict verdict;
  if (known == Verb::event) {
    verdict = reportEvent(eventNameGiven(arguments), payload, spool, false, report);
  } else if (payload.empty()) {
    add(report, Code::payloadEmpty,
        "the payload is empty: the hook publishes no request and returns at once",
        "check what the agent writes to the hook's standard input");
    verdict.summary = " would publish nothing: the payload is empty";
  } else {
    const PassThrough cause = passThroughCause(payload);
    const std::string keys = "before \"tool_input\": tool_name " +
                             cause.toolName.value_or("(none)") + ", permission_mode " +
                             cause.permissionMode.value_or("(none)");
    if (cause.key == PassThroughKey::none) {
      verdict = reportRequest(rest, payload, keys, spool, report);
    } else {
      const std::string why = cause.key == PassThroughKey::toolName
                                  ? "the tool " + cause.value + " asks the user itself"
                                  : "the permission mode " + cause.value + " needs no decision";
      add(report, Code::passThrough,
          keys + ": " + why + ", so the request passes through as a " +
              std::string(passThroughEventName) +
              " event and the hook returns at once with no output");
      verdict = reportEvent(passThroughEventName, payload, spool, true, report);
    }
  }
  report.relays = verdict.relays;
  report.summary = command + verdict.summary;
}

}  // namespace zel::doctor
