#include "doctor/spool_health.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doctor/describe.h"
#include "hook/platform/open_flags.h"
#include "hook/relay/permission.h"
#include "hook/relay/response.h"

namespace zel::doctor {

namespace {

void note(EntryGroup& group, std::string_view name, int64_t age) {
  ++group.count;
  if (group.count == 1 || age > group.oldestAge ||
      (age == group.oldestAge && name < group.oldest)) {
    group.oldest = name;
    group.oldestAge = age;
  }
}

int64_t ageOf(const struct stat& status, int64_t now) {
  return now - static_cast<int64_t>(status.st_mtime);
}

// Sorts one entry of the listing; `listing` is the spool's descriptor.
void sortEntry(int listing, const dirent& entry, int64_t now, SpoolScan& scan) {
  const std::string_view name(entry.d_name);
  const bool event = name.starts_with("evt-");
  const bool counted = countsTowardQuota(name);
  if (counted) {
    ++(event ? scan.events : scan.requests);
  }
  // An event needs its status only when the listing does not give its type.
  if (event && entry.d_type != DT_UNKNOWN) {
    if (entry.d_type != DT_REG) {
      note(scan.irregularEntries, name, 0);
    }
    return;
  }
  const bool response = isResponseName(name);
  const bool temporary = isTemporaryName(name);
  if (!counted && !response && !temporary) {
    return;
  }
  struct stat status {};
  if (fstatat(listing, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return;  // Gone since it was listed.
  }
  const int64_t age = ageOf(status, now);
  if (counted) {
    if (!S_ISREG(status.st_mode)) {
      note(scan.irregularEntries, name, age);
    } else if (!event && age > static_cast<int64_t>(longestWait)) {
      note(scan.staleRequests, name, age);
    }
  } else if (response) {
    switch (fileRefusal(status)) {
      case FileRefusal::none:
        note(status.st_size > responseCap ? scan.largeResponses : scan.responses, name, age);
        break;
      case FileRefusal::foreignOwner:
        note(scan.foreignResponses, name, age);
        break;
      default:
        note(scan.irregularResponses, name, age);
        break;
    }
    if (S_ISREG(status.st_mode) && (status.st_mode & writableByOthersBits) != 0) {
      note(scan.writableResponses, name, age);
    }
  } else {
    note(age > temporaryGraceSeconds ? scan.oldTemporaries : scan.freshTemporaries, name, age);
  }
}

std::string entries(int64_t count, std::string_view one, std::string_view many) {
  return groupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

// Adds a finding about `group`, naming its oldest entry, when it is not empty.
// Without `aged`, the entries' ages are unknown and left out.
void addGroup(Report& report, Code code, const EntryGroup& group, const std::string& directory,
              const std::string& message, const std::string& mend, bool aged = true) {
  if (group.count == 0) {
    return;
  }
  Finding& finding = add(report, code, message, mend);
  finding.count = group.count;
  finding.path = directory + "/" + group.oldest;
  if (aged) {
    finding.ageSeconds = group.oldestAge;
  }
}

std::string oldest(const EntryGroup& group) {
  return (group.count == 1 ? " (" : " (the oldest ") + group.oldest + ", " +
         durationText(group.oldestAge) + " old)";
}

// Adds the finding about how many entries wait, as the hook counts them,
// against the quota.
void reportQuota(const SpoolScan& scan, Report& report) {
  const int64_t waiting = scan.listing.counted;
  const std::string quota = groupedNumber(spoolQuota);
  const std::string counts = groupedNumber(waiting) + " " +
                             (waiting == 1 ? "entry waits" : "entries wait") + " in the spool (" +
                             entries(scan.events, "event", "events") + ", " +
                             entries(scan.requests, "request", "requests") + ")";
  const std::string mend = "have the companion remove each event and request file once handled";
  Code code = Code::spoolWaiting;
  std::string message = counts + ", of at most " + quota;
  std::string advice;
  if (dropsNewItems(scan)) {
    code = Code::quotaFull;
    message = counts + ", more than the quota of " + quota +
              ": the hook drops every new event and request";
    advice = mend;
  } else if (waiting * 10 > spoolQuota * 9) {
    code = Code::quotaNear;
    message = counts + ", close to the quota of " + quota + ", past which the hook drops new items";
    advice = mend;
  }
  add(report, code, std::move(message), std::move(advice)).count = waiting;
}

void reportCounter(const CounterReading& counter, const std::string& directory, Report& report) {
  const std::string path = directory + "/dropped";
  const CappedRead& read = counter.read;
  if (read.refusal == FileRefusal::missing && read.error == ENOENT) {
    return;
  }
  if (counter.value) {
    Finding& finding =
        *counter.value > 0
            ? add(report, Code::itemsDropped,
                  "the hooks have dropped " + groupedNumber(*counter.value) +
                      " items over the quota (the counter in " + path + ")",
                  "have the companion remove the files it has handled; then reset the counter "
                  "with rm " +
                      shellQuoted(path))
            : add(report, Code::droppedCounter,
                  "the counter in " + path + " holds " + std::to_string(*counter.value));
    finding.path = path;
    finding.count = *counter.value;
    return;
  }
  std::string why;
  switch (read.refusal) {
    case FileRefusal::foreignOwner: {
      Finding& finding = add(report, Code::droppedForeign,
                             "the counter " + path +
                                 " belongs to another user: the hook does not believe it and "
                                 "starts again from 1 at the next drop",
                             "rm " + shellQuoted(path));
      finding.path = path;
      return;
    }
    case FileRefusal::symbolicLink:
      why = "is a symbolic link";
      break;
    case FileRefusal::notRegular: {
      // A directory cannot be replaced by a file: every count is lost.
      struct stat status {};
      if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        Finding& finding = add(report, Code::droppedUnreadable,
                               "the counter " + path +
                                   " is a directory, which the hook cannot replace: drops go "
                                   "uncounted",
                               "rm -r " + shellQuoted(path));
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
    case FileRefusal::none:
      why = "holds no number";
      break;
  }
  Finding& finding =
      add(report, Code::droppedUnreadable,
          "the counter " + path + " " + why + ": the hook starts it again from 1 at the next drop",
          "rm " + shellQuoted(path));
  finding.path = path;
}

}  // namespace

SpoolScan scanSpool(std::string_view directory, int64_t now) {
  SpoolScan scan;
  scan.listing = listSpool(directory, INT64_MAX, [&](int listing, const dirent& entry) {
    sortEntry(listing, entry, now, scan);
  });
  return scan;
}

bool dropsNewItems(const SpoolScan& scan) {
  return overQuota(scan.listing.counted);
}

void reportSpoolHealth(const SpoolScan& scan, const CounterReading& counter,
                       const std::string& directory, Report& report) {
  const SpoolListing& listing = scan.listing;
  if (!listing.opened) {
    Finding& finding =
        add(report, Code::spoolUnlistable,
            "the spool " + directory + " cannot be listed (" + errorText(listing.error) +
                "): the hook then counts nothing toward the quota, and the doctor "
                "cannot say what lies in it",
            "chmod u+r " + shellQuoted(directory));
    finding.path = directory;
  } else {
    if (listing.error != 0) {
      Finding& finding =
          add(report, Code::spoolUnlistable,
              "the listing of the spool " + directory + " failed part of the way (" +
                  errorText(listing.error) + "): the hook counts what it listed until then, " +
                  groupedNumber(listing.counted) + (listing.counted == 1 ? " entry" : " entries") +
                  ", and so does the doctor; what lies beyond is not seen",
              "check the file system that holds the spool");
      finding.path = directory;
    }
    reportQuota(scan, report);
  }
  reportCounter(counter, directory, report);
  const auto& s = scan;
  addGroup(report, Code::requestStale, s.staleRequests, directory,
           entries(s.staleRequests.count, "request is", "requests are") + " older than the " +
               groupedNumber(static_cast<int64_t>(longestWait)) + " s the longest wait lasts" +
               oldest(s.staleRequests) + ": no hook waits for them any more",
           "make sure the companion runs and removes each request once it has read it");
  addGroup(report, Code::responseWaiting, s.responses, directory,
           entries(s.responses.count, "response lies", "responses lie") + " in the spool" +
               oldest(s.responses) + ": a later request with the same id is answered by it at once",
           "have the companion remove each response a few seconds after writing it");
  addGroup(report, Code::responseForeign, s.foreignResponses, directory,
           entries(s.foreignResponses.count, "response belongs", "responses belong") +
               " to another user" + oldest(s.foreignResponses) + ": the hook ignores them",
           "run the companion as the user who runs the agent");
  addGroup(report, Code::responseNotRegular, s.irregularResponses, directory,
           entries(s.irregularResponses.count, "response is", "responses are") +
               " not a regular file (a link, a directory, a FIFO...)" +
               oldest(s.irregularResponses) + ": the hook ignores them",
           "have the companion write each response as a file and move it into place");
  addGroup(report, Code::responseTooLarge, s.largeResponses, directory,
           entries(s.largeResponses.count, "response holds", "responses hold") + " more than " +
               groupedNumber(responseCap) + " bytes" + oldest(s.largeResponses) +
               ": the hook ignores them",
           "keep responses at most " + groupedNumber(responseCap) + " bytes");
  addGroup(report, Code::responseWritable, s.writableResponses, directory,
           entries(s.writableResponses.count, "response", "responses") +
               " may be written by others" + oldest(s.writableResponses) +
               ", who could change an answer before the hook reads it",
           "have the companion create responses with mode 0600 (umask 077)");
  addGroup(report, Code::temporaryLeft, s.oldTemporaries, directory,
           entries(s.oldTemporaries.count, "temporary file", "temporary files") +
               " left by hooks that were killed" + oldest(s.oldTemporaries),
           "remove .zel-hook-*.tmp files older than a minute");
  addGroup(report, Code::temporaryFresh, s.freshTemporaries, directory,
           entries(s.freshTemporaries.count, "temporary file", "temporary files") +
               " younger than a minute, which a running hook may still be writing" +
               oldest(s.freshTemporaries),
           "");
  addGroup(
      report, Code::entryNotRegular, s.irregularEntries, directory,
      entries(s.irregularEntries.count, "entry", "entries") + " at the hook's names (evt-, req-) " +
          (s.irregularEntries.count == 1 ? "is" : "are") + " not a regular file, such as " +
          s.irregularEntries.oldest + ": they count toward the quota and block the names they hold",
      "remove them", false);
}

}  // namespace zel::doctor
