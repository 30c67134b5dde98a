/*
 * Lists the spool once, sorting every entry by name and status into the EntryGroup counters of a
 * SpoolScan, then turns that scan and the dropped counter into findings. scanSpool passes
 * sortEntry as the callback of listSpool. Requests and readable responses are only collected in
 * Pending during the listing; matchRequests pairs them after it ends, so a response listed before
 * its request still finds it. reportSpoolHealth adds findings in a fixed order: listing and quota
 * first, then the counter, then one finding per non-empty group. The shown calls only read status
 * and permissions.
 */
#include "doctor/spool_health.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doctor/describe.h"
#include "hook/platform/open_flags.h"
#include "hook/platform/user.h"
#include "hook/relay/invocation.h"
#include "hook/relay/response.h"
#include "hook/spool/names.h"
#include "text/text.h"

namespace zel::doctor {

namespace {

// Counts an entry and keeps the group's oldest: a greater age wins, and an equal age goes to the
// smaller name, so the result does not depend on listing order. For example, ("b", 90) then ("a",
// 90) leaves "a". The first entry always sets the oldest because count becomes 1.
void note(EntryGroup& group, std::string_view name, int64_t age) {
  ++group.count;
  if (group.count == 1 || age > group.oldestAge ||
      (age == group.oldestAge && name < group.oldest)) {
    group.oldest = name;
    group.oldestAge = age;
  }
}

// Seconds since the last modification; it comes out negative for a modification time after `now`.
int64_t ageOf(const struct stat& status, int64_t now) {
  return now - static_cast<int64_t>(status.st_mtime);
}

// A response the hook would take, kept until its request is known.
struct TakenResponse {
  std::string name;
  int64_t age;
};

// What the listing keeps until every name is known.
struct Pending {
  std::unordered_map<std::string, int64_t> requests;  // Regular requests by id, with their age.
  std::unordered_set<std::string> answered;           // Ids of responses the hook would relay.
  // Responses that passed every check in sortResponse, kept with their age until they can be
  // matched by id.
  std::vector<TakenResponse> responses;
};

// Only a response with no refusal, no larger than responseCap and readable with the effective ids
// goes into Pending; every other response lands in a group the hook ignores. The writable check
// after the switch runs whichever case was taken, so a regular response can count in two groups.
void sortResponse(int listing, std::string_view name, const struct stat& status, int64_t age,
                  SpoolScan& scan, Pending& pending) {
  switch (fileRefusal(status)) {
    case FileRefusal::none:
      // Strictly greater: a response of exactly responseCap bytes is still taken.
      if (status.st_size > responseCap) {
        note(scan.largeResponses, name, age);
      } else if (faccessat(listing, std::string(name).c_str(), R_OK, AT_EACCESS) != 0) {
        // The hook's open would fail the same way: it waits to its deadline.
        const int error = errno;
        note(scan.unreadableResponses, name, age);
        // The error is kept only while this entry is the group's oldest, so the reason reported
        // belongs to the file the finding names; an older unreadable entry listed later replaces
        // both.
        if (scan.unreadableResponses.oldest == name) {
          scan.unreadableError = error;
        }
      } else {
        // Recording the id lets matchRequests tell which requests have an answer the hook would
        // relay.
        pending.answered.emplace(*names::responseId(name));
        pending.responses.push_back({std::string(name), age});
      }
      break;
    case FileRefusal::foreignOwner:
      note(scan.foreignResponses, name, age);
      break;
    // Every other refusal counts as not regular.
    default:
      note(scan.irregularResponses, name, age);
      break;
  }
  if (S_ISREG(status.st_mode) && (status.st_mode & writableByOthersBits) != 0) {
    note(scan.writableResponses, name, age);
  }
}

// Sorts one entry of the listing; `listing` is the spool's descriptor.
void sortEntry(int listing, const dirent& entry, int64_t now, SpoolScan& scan, Pending& pending) {
  const std::string_view name(entry.d_name);
  const names::EntryKind kind = names::entryKind(name);
  // Counted by prefix alone: a half-named item is an event or a request too.
  const bool event = name.starts_with(names::eventPrefix);
  const bool counted = names::countsTowardQuota(name);
  if (counted) {
    ++(event ? scan.events : scan.requests);
  }
  // An event that the listing shows is no regular file needs no status.
  if (event && entry.d_type != DT_UNKNOWN && entry.d_type != DT_REG) {
    note(scan.irregularEntries, name, 0);
    return;
  }
  const bool response = kind == names::EntryKind::response;
  const bool temporary = kind == names::EntryKind::temporary;
  // Names that are neither counted, a response nor a temporary file are skipped without a status
  // call.
  if (!counted && !response && !temporary) {
    return;
  }
  struct stat status {};
  // The link itself is examined, not its target, so a link at a hook name is classified as not
  // regular.
  if (fstatat(listing, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return;  // Gone since it was listed.
  }
  const int64_t age = ageOf(status, now);
  if (counted) {
    if (!S_ISREG(status.st_mode)) {
      note(scan.irregularEntries, name, age);
    } else if (event) {
      // Strictly greater: an event 10 s old is still fresh, one 11 s old is unclaimed.
      if (age > eventClaimSeconds) {
        note(scan.unclaimedEvents, name, age);
      }
    } else {
      if (age > static_cast<int64_t>(longestWait)) {
        // Stale requests are counted here and still recorded in Pending below, so a response
        // beside one is matched as answered.
        note(scan.staleRequests, name, age);
      }
      // A request whose name yields no id is counted but can never be matched.
      if (const std::optional<std::string_view> id = names::requestId(name)) {
        pending.requests.emplace(*id, age);
      }
    }
  } else if (response) {
    sortResponse(listing, name, status, age, scan, pending);
  } else {
    note(age > temporaryGraceSeconds ? scan.oldTemporaries : scan.freshTemporaries, name, age);
  }
}

// Matches requests and responses once every name is known.
void matchRequests(const Pending& pending, SpoolScan& scan) {
  for (const auto& [id, age] : pending.requests) {
    // A request older than longestWait is already reported as stale, so only younger ones can be
    // unanswered; the finding's name is rebuilt from the id.
    if (age <= static_cast<int64_t>(longestWait) && !pending.answered.contains(id)) {
      note(scan.unansweredRequests, names::requestFile(id), age);
    }
  }
  for (const TakenResponse& response : pending.responses) {
    // A response matches when any request with its id exists, whatever that request's age.
    if (pending.requests.contains(std::string(*names::responseId(response.name)))) {
      // Kept beside its request past 12 × 5 = 60 s: 61 s is kept, 60 s is still answered. Without
      // a request, past 5 s is stray, so 5 s is fresh and 6 s is stray.
      note(response.age > responseKeptGraces * responseGraceSeconds ? scan.keptResponses
                                                                    : scan.answeredResponses,
           response.name, response.age);
    } else {
      note(response.age > responseGraceSeconds ? scan.strayResponses : scan.freshStrayResponses,
           response.name, response.age);
    }
  }
}

std::string entries(int64_t count, std::string_view one, std::string_view many) {
  // Chooses the singular only for exactly one: (1, "event", "events") gives "1 event", and 0 gives
  // "0 events".
  return groupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

// Fills in what a finding about `group` is about: how many, and its oldest
// entry. Without `aged`, the entries' ages are unknown and left out.
void describeGroup(Finding& finding, const EntryGroup& group, const std::string& directory,
                   bool aged) {
  finding.count = group.count;
  // The path names the group's oldest entry inside the spool directory.
  finding.path = directory + "/" + group.oldest;
  if (aged) {
    finding.ageSeconds = group.oldestAge;
  }
}

// Adds a finding about `group`, naming its oldest entry, when it is not empty.
void addGroup(Report& report, Code code, const EntryGroup& group, const std::string& directory,
              const std::string& message) {
  if (group.count != 0) {
    // Empty groups add no finding, so only what was found is reported.
    describeGroup(add(report, code, message), group, directory, true);
  }
}

// Adds a finding of `code` about `group` with its own `mend`, as addGroup
// does.
template <Code code>
void addGroup(Report& report, const EntryGroup& group, const std::string& directory,
              const std::string& message, const std::string& mend, bool aged = true) {
  if (group.count != 0) {
    describeGroup(add<code>(report, message, mend), group, directory, aged);
  }
}

std::string oldest(const EntryGroup& group) {
  // One entry gives " (name, … old)", more than one " (the oldest name, … old)".
  return (group.count == 1 ? " (" : " (the oldest ") + group.oldest + ", " +
         durationText(group.oldestAge) + " old)";
}

// Adds the finding about how many entries wait, as the hook counts them,
// against the quota.
void reportQuota(const SpoolScan& scan, Report& report) {
  // The headline count is the listing's own count as the hook makes it; events and requests only
  // break it down.
  const int64_t waiting = scan.listing.counted;
  const std::string quota = groupedNumber(spoolQuota);
  const std::string counts = groupedNumber(waiting) + " " +
                             (waiting == 1 ? "entry waits" : "entries wait") + " in the spool (" +
                             entries(scan.events, "event", "events") + ", " +
                             entries(scan.requests, "request", "requests") + ")";
  Code code = Code::spoolWaiting;
  std::string message = counts + ", of at most " + quota;
  // The full case is checked first so that it takes precedence over near. Integer arithmetic tests
  // for more than 90 %: with a quota of 1000, 900 waiting stays spoolWaiting and 901 becomes
  // quotaNear.
  if (dropsNewItems(scan)) {
    code = Code::quotaFull;
    message = counts + ", more than the quota of " + quota +
              ": the hook drops every new event and request";
  } else if (waiting * 10 > spoolQuota * 9) {
    code = Code::quotaNear;
    message = counts + ", close to the quota of " + quota + ", past which the hook drops new items";
  }
  // The finding's count carries the waiting total whichever code was chosen.
  add(report, code, std::move(message)).count = waiting;
}

void reportCounter(const CounterReading& counter, const std::string& directory, Report& report) {
  const std::string path = directory + "/" + std::string(names::droppedCounter);
  const CappedRead& read = counter.read;
  // A counter that does not exist means nothing was dropped, so nothing is reported; missing for
  // any other error falls through to "cannot be read".
  if (read.refusal == FileRefusal::missing && read.error == ENOENT) {
    return;
  }
  if (counter.value) {
    // A positive value warns that items were dropped and offers removing the counter; zero is only
    // reported as held.
    Finding& finding =
        *counter.value > 0
            ? add<Code::itemsDropped>(
                  report,
                  "the hooks have dropped " + groupedNumber(*counter.value) +
                      " items over the quota (the counter in " + path + ")",
                  "have the companion remove the files it has handled; then reset the counter "
                  "with rm " +
                      text::shellQuoted(path))
            : add(report, Code::droppedCounter,
                  "the counter in " + path + " holds " + std::to_string(*counter.value));
    finding.path = path;
    finding.count = *counter.value;
    return;
  }
  std::string why;
  // From here on there is no value; each refusal gets its own explanation.
  switch (read.refusal) {
    case FileRefusal::foreignOwner: {
      Finding& finding = add<Code::droppedForeign>(
          report,
          "the counter " + path +
              " belongs to another user: the hook does not believe it and "
              "starts again from 1 at the next drop",
          "rm " + text::shellQuoted(path));
      finding.path = path;
      return;
    }
    case FileRefusal::symbolicLink:
      why = "is a symbolic link";
      break;
    case FileRefusal::notRegular: {
      // A directory cannot be replaced by a file: every count is lost.
      struct stat status {};
      // The path is examined again to tell a directory apart, since only a directory needs rm -r
      // and loses every count.
      if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        Finding& finding = add<Code::droppedUnreadable>(
            report,
            "the counter " + path +
                " is a directory, which the hook cannot replace: drops go "
                "uncounted",
            "rm -r " + text::shellQuoted(path));
        finding.path = path;
        return;
      }
      why = "is not a regular file";
      break;
    }
    case FileRefusal::overCap:
      why = "holds more than " + std::to_string(droppedCounterCap) + " bytes";
      break;
    case FileRefusal::missing:
    case FileRefusal::unreadable:
      why = "cannot be read (" + errorText(read.error) + ")";
      break;
    // The file was read but its content is no number, for example "twelve".
    case FileRefusal::none:
      why = "holds no number";
      break;
  }
  // Every reason that reaches here shares one finding and the same mend.
  Finding& finding = add<Code::droppedUnreadable>(
      report,
      "the counter " + path + " " + why + ": the hook starts it again from 1 at the next drop",
      "rm " + text::shellQuoted(path));
  finding.path = path;
}

}  // namespace

SpoolScan scanSpool(std::string_view directory, int64_t now) {
  SpoolScan scan;
  Pending pending;
  // Every entry is sorted as it is listed; matching waits until the listing is over.
  scan.listing = listSpool(directory, INT64_MAX, [&](int listing, const dirent& entry) {
    sortEntry(listing, entry, now, scan, pending);
  });
  matchRequests(pending, scan);
  return scan;
}

bool dropsNewItems(const SpoolScan& scan) {
  // Decided from the listing's count, so a partial listing is judged on what it reached, as the
  // hook judges it.
  return overQuota(scan.listing.counted);
}

void reportSpoolHealth(const SpoolScan& scan, const CounterReading& counter,
                       const std::string& directory, Report& report) {
  const SpoolListing& listing = scan.listing;
  // A spool that could not be opened gets no quota finding, since nothing was counted.
  if (!listing.opened) {
    // The spool lets the hook create files, so only reading is missing: the
    // owner can give it back.
    struct stat status {};
    // When the effective user owns the spool, the mend is a plain chmod; otherwise it is prefixed
    // with "as its owner:".
    const bool ours = lstat(directory.c_str(), &status) == 0 && status.st_uid == effectiveUserId();
    Finding& finding = add<Code::spoolUnlistable>(
        report,
        "the spool " + directory + " cannot be listed (" + errorText(listing.error) +
            "): the hook then counts nothing toward the quota, and the doctor "
            "cannot say what lies in it",
        (ours ? "" : "as its owner: ") + std::string("chmod u+r ") + text::shellQuoted(directory));
    finding.path = directory;
  } else {
    // A partial listing reports both the failure and the quota for what was counted.
    if (listing.error != 0) {
      Finding& finding = add<Code::spoolUnlistable>(
          report,
          "the listing of the spool " + directory + " failed part of the way (" +
              errorText(listing.error) + "): the hook counts what it listed until then, " +
              groupedNumber(listing.counted) + (listing.counted == 1 ? " entry" : " entries") +
              ", and so does the doctor; what lies beyond is not seen",
          "check the file system that holds the spool");
      finding.path = directory;
    }
    reportQuota(scan, report);
  }
  // The counter is reported whether or not the listing opened.
  reportCounter(counter, directory, report);
  const auto& s = scan;
  // From the header's constants these read "5 s" and "60 s" (12 graces of 5 s).
  const std::string grace = std::to_string(responseGraceSeconds) + " s";
  const std::string kept = std::to_string(responseKeptGraces * responseGraceSeconds) + " s";
  // The order of these calls fixes the order of the findings in the report.
  addGroup(report, Code::eventsUnclaimed, s.unclaimedEvents, directory,
           entries(s.unclaimedEvents.count, "event has", "events have") + " waited more than " +
               std::to_string(eventClaimSeconds) + " s unclaimed" + oldest(s.unclaimedEvents) +
               ": a running companion claims each event as it appears; is it running?");
  addGroup(report, Code::requestStale, s.staleRequests, directory,
           entries(s.staleRequests.count, "request is", "requests are") + " older than the " +
               groupedNumber(static_cast<int64_t>(longestWait)) + " s the longest wait lasts" +
               oldest(s.staleRequests) + ": no hook waits for them any more");
  addGroup(report, Code::requestsUnanswered, s.unansweredRequests, directory,
           entries(s.unansweredRequests.count, "request waits", "requests wait") +
               " for an answer" + oldest(s.unansweredRequests) +
               ": a person may still be deciding");
  addGroup(report, Code::responseAnswered, s.answeredResponses, directory,
           entries(s.answeredResponses.count, "response lies beside its request",
                   "responses lie beside their requests") +
               oldest(s.answeredResponses) +
               ": the middle of a round trip; the companion removes each response " + grace +
               " after placing it, then the request, and a later request with the same id "
               "meanwhile takes a name with " +
               std::string(names::retrySuffix));
  addGroup(report, Code::responseKept, s.keptResponses, directory,
           entries(s.keptResponses.count, "response has lain beside its request",
                   "responses have lain beside their requests") +
               " for more than " + kept + " (" + std::to_string(responseKeptGraces) +
               " times the grace of " + grace + ")" + oldest(s.keptResponses) +
               ": the companion does not clean up after its answers");
  const std::string stray = ": the next request with the same id would be answered by it at once";
  addGroup(report, Code::responseStrayFresh, s.freshStrayResponses, directory,
           entries(s.freshStrayResponses.count, "response lies", "responses lie") +
               " in the spool without its request, younger than the grace of " + grace +
               oldest(s.freshStrayResponses) + stray);
  addGroup(report, Code::responseStray, s.strayResponses, directory,
           entries(s.strayResponses.count, "response lies", "responses lie") +
               " in the spool without its request, older than the grace of " + grace +
               oldest(s.strayResponses) + stray);
  // The message names the effective uid and the error saved for the oldest entry only.
  addGroup(report, Code::responseUnreadable, s.unreadableResponses, directory,
           entries(s.unreadableResponses.count, "response", "responses") +
               " cannot be read by you (uid " + std::to_string(effectiveUserId()) + ")" +
               oldest(s.unreadableResponses) + ": " + errorText(s.unreadableError) +
               "; a hook waiting for it goes on to its deadline and ends with no answer");
  addGroup(report, Code::responseForeign, s.foreignResponses, directory,
           entries(s.foreignResponses.count, "response belongs", "responses belong") +
               " to another user" + oldest(s.foreignResponses) + ": the hook ignores them");
  addGroup(report, Code::responseNotRegular, s.irregularResponses, directory,
           entries(s.irregularResponses.count, "response is", "responses are") +
               " not a regular file (a link, a directory, a FIFO...)" +
               oldest(s.irregularResponses) + ": the hook ignores them");
  // The only response group with its own mend.
  addGroup<Code::responseTooLarge>(
      report, s.largeResponses, directory,
      entries(s.largeResponses.count, "response holds", "responses hold") + " more than " +
          groupedNumber(responseCap) + " bytes" + oldest(s.largeResponses) +
          ": the hook ignores them",
      "keep responses at most " + groupedNumber(responseCap) + " bytes");
  addGroup(report, Code::responseWritable, s.writableResponses, directory,
           entries(s.writableResponses.count, "response", "responses") +
               " may be written by others" + oldest(s.writableResponses) +
               ", who could change an answer before the hook reads it");
  addGroup(report, Code::temporaryLeft, s.oldTemporaries, directory,
           entries(s.oldTemporaries.count, "temporary file", "temporary files") +
               " left by hooks that were killed" + oldest(s.oldTemporaries));
  addGroup(report, Code::temporaryFresh, s.freshTemporaries, directory,
           entries(s.freshTemporaries.count, "temporary file", "temporary files") +
               " younger than a minute, which a running hook may still be writing" +
               oldest(s.freshTemporaries));
  // aged is false because events rejected by their listed type were noted with age 0 and no
  // status, so no age is reported; the message names the oldest entry inline instead of through
  // oldest().
  addGroup<Code::entryNotRegular>(
      report, s.irregularEntries, directory,
      entries(s.irregularEntries.count, "entry", "entries") + " at the hook's names (" +
          std::string(names::eventPrefix) + ", " + std::string(names::requestPrefix) + ") " +
          (s.irregularEntries.count == 1 ? "is" : "are") + " not a regular file, such as " +
          s.irregularEntries.oldest + ": they count toward the quota and block the names they hold",
      "remove them", false);
}

}  // namespace zel::doctor
