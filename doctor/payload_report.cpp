/*
 * Tells what zel-hook would do with the given command line and payload against the spool as
 * examined, by adding findings to a Report and setting its summary and, where a verb was read, its
 * relays flag. reportPayload checks in order the verb, whether a payload was read, and the input
 * cap, then calls walkSteps, which replays the hook's own step sequence (nextStep) and answers
 * each step from the SpoolState and lstat instead of acting. reportEvent or reportRequest turns
 * the walk's last step into findings and a Verdict, which reportPayload copies into the report.
 * The shown code touches the spool only through lstat and one capped read of a response file.
 */
#include "doctor/payload_report.h"

#include <sys/stat.h>

#include <cstdio>

#include "doctor/describe.h"
#include "hook/io/io.h"
#include "hook/relay/event.h"
#include "hook/relay/invocation.h"
#include "hook/relay/permission.h"
#include "hook/relay/plan.h"
#include "hook/relay/response.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"
#include "text/text.h"

namespace zel::doctor {

namespace {

// Builds the command as a user would type it: "zel-hook" followed by each argument passed through
// text::shellQuoted. Every summary reportPayload writes begins with this text.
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

// %g keeps the shortest form, so 120 gives "120" and 0.5 gives "0.5". A failed snprintf returns a
// negative length, which gives "?".
std::string secondsText(double seconds) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%g", seconds);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : "?";
}

// lstat, so a symbolic link counts as the entry itself and is never followed. `status` is filled
// only when this returns true.
bool exists(const std::string& path, struct stat& status) {
  return lstat(path.c_str(), &status) == 0;
}

// The id the hook takes for display: the scanned id, or a placeholder for
// one drawn at random.
std::string idText(const IdOrigin& origin) {
  // Each random byte is shown as two hexadecimal digits, so the placeholder gives the length of
  // the real id (2 * randomIdBytes digits) without inventing one.
  if (origin.source != IdSource::random) {
    return origin.id;
  }
  std::string text = "<";
  text += std::to_string(2 * randomIdBytes);
  text += " random hexadecimal digits>";
  return text;
}

// What the doctor saw following the hook's steps (nextStep) against the
// spool as it stands, changing nothing.
struct Walk {
  Step last;                            // The stop, with its reason.
  std::vector<std::string> tried;       // Each path the hook would publish to, in order.
  std::optional<std::string> awaited;   // The request id whose response the hook would await.
  std::optional<struct stat> replaced;  // The status of what an event would replace.
};

// Follows the hook's steps for `invocation` and `payload` with `spool`: the
// spool and its quota as found, the id the hook would take (idText), and
// for each name the hook would publish to, what stands there now (lstat):
// a request's name is taken by any entry, an event replaces any entry but a
// directory. A fresh random id finds its name free.
Walk walkSteps(const Invocation& invocation, std::string_view payload, const SpoolState& spool) {
  // Taken once: the takeId step and every publish step below depend on the same origin.
  const IdOrigin origin = itemIdOrigin(payload);
  Walk walk;
  Progress progress;
  // The loop ends only at Action::stop. Each other case records in `progress` the answer the hook
  // would get at that step, and nextStep chooses the following step from `progress`.
  for (;;) {
    Step step = nextStep(invocation, payload, progress);
    switch (step.action) {
      case Action::findSpool:
        progress.spoolSought = true;
        // Empty unless examine found the spool usable, so a walk without a spool ends before any
        // publish step dereferences it.
        progress.directory = spool.directory;
        break;
      case Action::triage:
        progress.passesThrough = passesThrough(payload);
        break;
      case Action::countQuota:
        progress.overQuota = spool.overQuota;
        break;
      case Action::dropAndCount:
        progress.dropped = true;
        break;
      case Action::takeId:
        progress.idTaken = true;
        progress.id = idText(origin);
        break;
      case Action::publish: {
        const std::string path = *progress.directory + "/" + step.name;
        walk.tried.push_back(path);
        struct stat status {};
        // A random id is never looked up. A fresh id is taken as free, and the placeholder from
        // idText is no name on disk.
        const bool taken = origin.source != IdSource::random && exists(path, status);
        WriteOutcome outcome = WriteOutcome::written;
        // An exclusive publish (a request) fails on any existing entry. A replacing publish fails
        // only on a directory. Anything else would be replaced, and its status is kept for the
        // eventReplaces finding.
        if (taken && step.exclusive) {
          outcome = WriteOutcome::exists;
        } else if (taken && S_ISDIR(status.st_mode)) {
          outcome = WriteOutcome::failed;
        } else if (taken) {
          walk.replaced = status;
        }
        progress.outcomes.push_back(outcome);
        break;
      }
      case Action::await:
        walk.awaited = step.id;
        progress.awaited = true;
        break;
      case Action::stop:
        walk.last = std::move(step);
        return walk;
    }
  }
}

// What a report of one publication found: whether the hook would publish,
// and the end of the summary that says so.
struct Verdict {
  // Defaults to false, so a caller that sets only `summary` (the empty-payload case) reports that
  // the hook does not relay.
  bool relays = false;
  std::string summary;
};

// Reports the event the hook would publish as `named`, as `walk` found.
Verdict reportEvent(std::string_view named, std::string_view payload, const SpoolState& spool,
                    const Walk& walk, bool passing, Report& report) {
  const IdOrigin origin = itemIdOrigin(payload);
  const std::string namePart = sanitizedEventName(named);
  const std::string file = eventFileName(namePart, idText(origin));
  std::string message = "the event file would be " + file;
  // The name differs only when sanitizing changed it. For example, a name with spaces or more than
  // 32 allowed characters gets the explanation below.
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
  // Checked before the path is built, because spool.directory is empty when there is no usable
  // spool.
  if (walk.last.end == End::noSpool) {
    return {false, " would publish nothing: there is no usable spool"};
  }
  const std::string path = *spool.directory + "/" + file;
  finding.path = path;
  if (walk.last.end == End::dropped) {
    // The same drop is reported for a passing-through request, which is published as an event.
    // `passing` changes only the word the user reads.
    return {false, " would publish nothing: the spool is over its quota, so the " +
                       std::string(passing ? "request" : "event") + " is dropped and counted"};
  }
  // publishFailed comes from the directory case in walkSteps, so the advice is to remove that
  // directory.
  if (walk.last.end == End::publishFailed) {
    Finding& blocked = add<Code::eventBlocked>(
        report, "a directory stands at " + path + ", which the event cannot replace",
        "rm -r " + text::shellQuoted(path));
    blocked.path = path;
    return {false, " would publish nothing: a directory holds the event's name"};
  }
  // A replaced entry is only reported. The hook still publishes, so the verdict below still
  // relays.
  if (walk.replaced) {
    Finding& replaces = add(report, Code::eventReplaces,
                            path + " is already there (" + fileKind(walk.replaced->st_mode) +
                                "), and the event would replace it");
    replaces.path = path;
  }
  return {true, " would publish " + file};
}

// A missing or accepted --wait gives the plain wait finding. A clamped or unreadable value gives
// its own code, with advice. In each case `seconds` is the wait the hook would use, not the value
// given.
void reportWait(const WaitReading& wait, const std::string& response, Report& report) {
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
      add<Code::waitClamped>(report,
                             "--wait " + std::string(wait.value) +
                                 " is more than the longest wait of " + secondsText(longestWait) +
                                 " s: the hook waits " + seconds + " s",
                             "give --wait at most " + secondsText(longestWait));
      return;
    case WaitSource::unreadable:
      add<Code::waitUnreadable>(report,
                                "--wait " + inQuotes(wait.value) +
                                    " is no number greater than 0: the hook waits the default " +
                                    seconds + " s",
                                "give --wait a number of seconds, such as --wait 120");
      return;
  }
}

// Reports what the hook does with a permission payload that needs an
// answer, as `walk` found.
Verdict reportRequest(const WaitReading& wait, std::string_view payload, const std::string& keys,
                      const SpoolState& spool, const Walk& walk, Report& report) {
  const IdOrigin origin = itemIdOrigin(payload);
  const std::string id = idText(origin);
  std::string message = keys + ": a request that needs an answer";
  // Set only when the walk reached the await step. The last path tried is then the name the
  // request would be published under.
  if (walk.awaited) {
    message += "; the request file would be " + names::requestFile(*walk.awaited) +
               ", answered by " + names::responseFile(*walk.awaited);
  }
  Finding& request = add(report, Code::request, message);
  if (walk.awaited) {
    request.path = walk.tried.back();
  }
  if (origin.source == IdSource::random) {
    add(report, Code::idRandom,
        "the payload has no usable tool_use_id, so the request id is drawn at random");
  } else if (origin.source == IdSource::toolInput) {
    add(report, Code::idFromToolInput,
        "the request id " + id +
            " comes from a tool_use_id inside the tool's input, which whoever steers the agent "
            "may choose: a response left over for that id would answer this request");
  }
  // Ends where the hook returns without waiting. The code after this switch dereferences
  // walk.awaited, so it needs the walk to have reached the await step.
  switch (walk.last.end) {
    case End::noSpool:
      return {false,
              " would publish nothing: there is no usable spool, so the hook returns at once"};
    case End::dropped:
      return {false,
              " would publish nothing: the spool is over its quota, so the request is dropped "
              "and counted, and the hook returns at once"};
    case End::namesTaken: {
      // Reads the first two tried paths, which exist because both request names were tried before
      // this end.
      Finding& finding = add(
          report, Code::requestNamesTaken,
          walk.tried[0] + " and " + walk.tried[1] + " are both taken: nothing would be published");
      finding.path = walk.tried[0];
      return {false, " would publish nothing: both request names are taken"};
    }
    default:
      break;
  }
  const std::string name = names::requestFile(*walk.awaited);
  const std::string response = names::responseFile(*walk.awaited);
  // More than one tried path means the first name was taken and the request fell back to the
  // second name.
  if (walk.tried.size() > 1) {
    Finding& finding = add(report, Code::requestNameTaken,
                           walk.tried[0] + " is taken, so the request would be " + name +
                               " and its response " + response);
    finding.path = walk.tried[0];
  }
  const std::string responsePath = *spool.directory + "/" + response;
  // A response already within the cap would be relayed before the companion could answer. The wait
  // finding is then skipped, because the hook would not wait.
  const CappedRead ready = readFileCappedWithReason(responsePath, responseCap);
  if (ready.content) {
    Finding& finding = add<Code::responseReady>(
        report,
        response + " is already there (" +
            groupedNumber(static_cast<int64_t>(ready.content->size())) +
            " bytes): the hook would relay it at once, before the companion sees the request",
        "rm " + text::shellQuoted(responsePath) +
            " unless it is the answer meant for this very request");
    finding.path = responsePath;
    return {true, " would publish " + name + " and relay the waiting " + response + " at once"};
  }
  reportWait(wait, response, report);
  return {true, " would publish " + name + " and wait for " + response};
}

}  // namespace

void reportPayload(const Arguments& arguments, const PayloadInput& input, const SpoolState& spool,
                   Report& report) {
  // With no arguments, relays stays unset, which exitStatus treats like a relaying hook when no
  // error stands.
  if (arguments.empty()) {
    report.summary = "no verb given: what zel-hook would find in this environment";
    return;
  }
  const std::string_view verb = arguments[0];
  const std::string command = commandText(arguments);
  const Invocation invocation = readInvocation(arguments);
  const Verb known = invocation.verb;
  // An unknown verb makes the hook read nothing, so the payload state is not examined.
  if (known == Verb::none) {
    add<Code::unknownVerb>(
        report,
        inQuotes(verb) + " is no verb of zel-hook (" + std::string(eventVerb) + ", " +
            std::string(permissionVerb) + "): the hook does nothing, and reads nothing",
        "write the hook's command as zel-hook event NAME, or zel-hook permission --wait SECONDS");
    report.relays = false;
    report.summary = command + " does nothing";
    return;
  }
  // notRead leaves relays unset: without a payload, the doctor cannot say whether the hook would
  // relay.
  switch (input.state) {
    case PayloadInput::State::notRead:
      add<Code::noPayload>(
          report, "standard input is a terminal, so no payload was read",
          "pipe a payload in to see what the hook would do with it, such as: echo '{}' | "
          "zel-hook-doctor " +
              std::string(verb));
      // Without a spool the hook returns at once: no wait to speak of.
      if (known == Verb::permission && spool.directory) {
        reportWait(invocation.wait, "the response", report);
      }
      report.summary = command + ": no payload to judge";
      return;
    case PayloadInput::State::unreadable:
      add<Code::payloadUnreadable>(
          report,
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
  // main reads up to 16 times inputCap, so an oversized payload arrives here whole and its size
  // can be reported. For example, a payload one byte over inputCap gets payloadTooLarge and stops
  // here.
  if (size > inputCap) {
    add<Code::payloadTooLarge>(report,
                               "the payload holds " + groupedNumber(size) +
                                   " bytes, more than the cap of " + groupedNumber(inputCap) +
                                   ": the hook publishes nothing",
                               "keep payloads at most " + groupedNumber(inputCap) + " bytes");
    report.relays = false;
    report.summary = command + " would publish nothing: the payload is over the cap";
    return;
  }
  add(report, Code::payloadSize,
      "the payload holds " + groupedNumber(size) + " of at most " + groupedNumber(inputCap) +
          " bytes");

  // Runs only for a readable payload within the cap, for either verb.
  const Walk walk = walkSteps(invocation, payload, spool);
  Verdict verdict;
  if (known == Verb::event) {
    verdict = reportEvent(invocation.eventName, payload, spool, walk, false, report);
  } else if (walk.last.end == End::requestEmpty) {
    add<Code::payloadEmpty>(
        report, "the payload is empty: the hook publishes no request and returns at once",
        "check what the agent writes to the hook's standard input");
    verdict.summary = " would publish nothing: the payload is empty";
  } else {
    const PassThrough cause = passThroughCause(payload);
    // These keys are read before "tool_input". A missing key shows as "(none)" in every request
    // and pass-through finding.
    const std::string keys = "before \"tool_input\": tool_name " +
                             cause.toolName.value_or("(none)") + ", permission_mode " +
                             cause.permissionMode.value_or("(none)");
    // No passing key means a request that waits for an answer. Otherwise the payload goes out as a
    // passThroughEventName event, reported with passing = true so a drop is worded as the
    // request's.
    if (cause.key == PassThroughKey::none) {
      verdict = reportRequest(invocation.wait, payload, keys, spool, walk, report);
    } else {
      const std::string why = cause.key == PassThroughKey::toolName
                                  ? "the tool " + cause.value + " asks the user itself"
                                  : "the permission mode " + cause.value + " needs no decision";
      add(report, Code::passThrough,
          keys + ": " + why + ", so the request passes through as a " +
              std::string(passThroughEventName) +
              " event and the hook returns at once with no output");
      verdict = reportEvent(passThroughEventName, payload, spool, walk, true, report);
    }
  }
  // Both come from the Verdict, so every path through the walk sets relays and summary together.
  report.relays = verdict.relays;
  report.summary = command + verdict.summary;
}

}  // namespace zel::doctor
