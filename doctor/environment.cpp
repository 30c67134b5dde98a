/*
 * Turns the spool lookup into the doctor's findings about where the hook would publish. An unset
 * or empty ZEL_ATTENTION_FILE ends the report at once; otherwise a relative value is warned of,
 * and a refused lookup is walked again to gather every refusal on the way, each reported with its
 * mend, the user's own directories that others may write to sharing one chmod command. An accepted
 * spool is then checked against the kernel's path limit and access check, and is reported usable
 * only when both pass.
 */
#include "doctor/environment.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doctor/describe.h"
#include "hook/platform/user.h"
#include "hook/spool/names.h"
#include "text/text.h"

namespace zel::doctor {

namespace {

// Returns `text` between double quotes.
std::string inQuotes(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string uidText(uid_t owner) {
  return "uid " + std::to_string(owner);
}

// The directory part of path: "/tmp/x" gives "/tmp", "/x" gives "/", and a name with no slash
// gives ".".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> linkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  // readlink does not end the text with a null, and a result filling the whole buffer may be cut
  // short, so that case and a zero or failed result give no target.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
    return std::nullopt;
  }
  return std::string(target, static_cast<size_t>(length));
}

// Fills in the entry a finding is about from the lookup.
Finding& about(Finding& finding, const SpoolLookup& lookup, bool withStatus) {
  finding.path = lookup.at;
  // With withStatus false, as for a missing directory, the finding gets only the path.
  if (withStatus) {
    finding.owner = lookup.owner;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    finding.mode = lookup.mode & 07777;
  }
  return finding;
}

// What mends a directory others may write to: as its owner, chmod go-w.
// `ours` is the one command that mends every such directory of the user's
// in this run, given for each of them.
std::string chmodMend(const SpoolLookup& lookup, const std::string& ours) {
  // Someone else's directory needs its owner to mend it, so that finding names the owner and its
  // own command instead of the shared one.
  if (lookup.owner == effectiveUserId()) {
    return ours;
  }
  return "as " + uidText(lookup.owner) + " (its owner): chmod go-w " + text::shellQuoted(lookup.at);
}

// Returns "chmod go-w" with every entry of `refusals` that others may write
// to and that the user owns; empty when there is none.
std::string chmodOfOurs(const std::vector<SpoolLookup>& refusals) {
  std::string command;
  for (const SpoolLookup& lookup : refusals) {
    // Only refusals for others writing count, and only entries the effective user owns; the rest
    // get their own mend from chmodMend.
    if (lookup.refusal == SpoolRefusal::writableByOthers && lookup.owner == effectiveUserId()) {
      // The first match adds the command and later ones a space: directories A and B give "chmod
      // go-w A B", each path shell-quoted.
      command += command.empty() ? "chmod go-w " : " ";
      command += text::shellQuoted(lookup.at);
    }
  }
  return command;
}

// Adds one finding for lookup by its kind of refusal, each with a message naming the path and a
// mend; ours is passed on for directories others may write to.
void reportRefusal(const SpoolLookup& lookup, const std::string& ours, Report& report) {
  const std::string& at = lookup.at;
  const std::string me = uidText(effectiveUserId());
  switch (lookup.refusal) {
    // These add nothing: none is no refusal, and unset and empty end reportEnvironment before any
    // refusal is reported.
    case SpoolRefusal::none:
    case SpoolRefusal::unset:
    case SpoolRefusal::empty:
      return;
    case SpoolRefusal::noWorkingDirectory:
      add<Code::noWorkingDirectory>(
          report,
          "ZEL_ATTENTION_FILE is relative and the working directory has no name (" +
              errorText(lookup.error) + "), so the hook finds no spool",
          "give ZEL_ATTENTION_FILE an absolute path");
      return;
    case SpoolRefusal::missing: {
      // ENOENT reads as not existing; any other error is named in the message.
      const std::string why = lookup.error == ENOENT
                                  ? "does not exist"
                                  : "cannot be looked at (" + errorText(lookup.error) + ")";
      // atSpool tells the spool itself from a directory on the way to it, which gets its own code
      // and mend.
      if (lookup.atSpool) {
        about(add<Code::spoolMissing>(
                  report, "the spool directory " + at + " " + why,
                  "start the companion application, which creates it; by hand: mkdir -m 700 " +
                      text::shellQuoted(at)),
              lookup, false);
      } else {
        about(add<Code::wayMissing>(
                  report, at + ", on the way to the spool " + lookup.candidate + ", " + why,
                  "check ZEL_ATTENTION_FILE against where the companion keeps its attention "
                  "file, or create the directory with mkdir -m 700 -p " +
                      text::shellQuoted(at)),
              lookup, false);
      }
      return;
    }
    case SpoolRefusal::notDirectory:
      if (lookup.atSpool) {
        about(add<Code::spoolNotDirectory>(
                  report, "the spool " + at + " is " + fileKind(lookup.mode) + ", not a directory",
                  "remove it and let the companion create the directory (mkdir -m 700 " +
                      text::shellQuoted(at) + ")"),
              lookup, true);
      } else {
        about(add<Code::wayNotDirectory>(
                  report,
                  at + ", on the way to the spool " + lookup.candidate + ", is " +
                      fileKind(lookup.mode) + ", not a directory",
                  "check ZEL_ATTENTION_FILE against where the companion keeps its attention file"),
              lookup, true);
      }
      return;
    case SpoolRefusal::symbolicLink: {
      const std::optional<std::string> target = linkTarget(at);
      std::string message = "the spool " + at + " is a symbolic link";
      // An unreadable link target is left out of the message rather than stopping the finding.
      if (target) {
        message += " (to " + *target + ")";
      }
      message += "; the spool must be the directory itself";
      about(
          add<Code::spoolSymbolicLink>(
              report, message,
              "set ZEL_ATTENTION_FILE so that it names the real directory (its path with " +
                  inQuotes(names::spoolSuffix) + " replaced by " +
                  inQuotes(names::attentionSuffix) + "), or replace the link with that directory"),
          lookup, true);
      return;
    }
    case SpoolRefusal::foreignOwner:
      if (lookup.atSpool) {
        about(add<Code::spoolForeignOwner>(
                  report,
                  "the spool " + at + " belongs to " + uidText(lookup.owner) + ", not to you (" +
                      me + ") or root",
                  "run the agent and the companion as the same user; or, as root, chown " +
                      std::to_string(effectiveUserId()) + " " + text::shellQuoted(at)),
              lookup, true);
      } else {
        about(add<Code::wayForeignOwner>(
                  report,
                  at + ", a directory on the way to the spool, belongs to " +
                      uidText(lookup.owner) + ", who could swap the spool for another",
                  "keep the spool under directories of your own (such as your home directory)"),
              lookup, true);
      }
      return;
    case SpoolRefusal::writableByOthers: {
      const std::string bits = " (mode " + text::octal(lookup.mode) + ")";
      if (lookup.atSpool) {
        about(add<Code::spoolWritableByOthers>(report,
                                               "the spool " + at + " may be written by " +
                                                   otherWriters(lookup.mode) + bits +
                                                   ", who could place answers in it",
                                               chmodMend(lookup, ours)),
              lookup, true);
      } else {
        about(add<Code::wayWritableByOthers>(
                  report,
                  at + ", a directory on the way to the spool, may be written by " +
                      otherWriters(lookup.mode) + bits +
                      " and is not sticky: they could swap the spool for another",
                  chmodMend(lookup, ours) +
                      "; or keep the spool under directories only you may write to"),
              lookup, true);
      }
      return;
    }
    case SpoolRefusal::foreignEntry:
      // parentOf names the sticky directory holding the entry, such as /tmp for /tmp/spool.
      about(add<Code::wayForeignEntry>(
                report,
                at + " stands in the sticky directory " + parentOf(at) + " and belongs to " +
                    uidText(lookup.owner) + ", who may replace it",
                "make a directory of your own for the spool (mkdir -m 700), or keep it under "
                "your home directory"),
            lookup, true);
      return;
    case SpoolRefusal::linkUnreadable:
      about(add<Code::wayLinkUnreadable>(report,
                                         "the symbolic link " + at +
                                             " on the way to the spool cannot be read (" +
                                             errorText(lookup.error) + ")",
                                         "set ZEL_ATTENTION_FILE to a path without that link"),
            lookup, true);
      return;
    case SpoolRefusal::tooManyLinks:
      about(add<Code::wayTooManyLinks>(
                report,
                "more than " + std::to_string(maxLinksOnTheWay) +
                    " symbolic links on the way to the spool (a loop?); the one too many is " + at,
                "set ZEL_ATTENTION_FILE to a path without the loop"),
            lookup, true);
      return;
    case SpoolRefusal::foreignMount:
      about(add<Code::mountForeign>(
                report,
                (lookup.atSpool ? "the spool " + at : at + ", on the way to the spool,") +
                    " is a file system that " + uidText(lookup.owner) +
                    " mounted, who decides what owners and modes it shows and can place answers "
                    "in it",
                "keep the spool on a file system that you or root mounted (such as your home "
                "directory's)"),
            lookup, true);
      return;
    case SpoolRefusal::mountUnknown:
      // Both mount refusals share Code::mountForeign; this one passes withStatus false, so no
      // owner or mode is attached.
      about(add<Code::mountForeign>(
                report,
                (lookup.atSpool ? "the spool " + at : at + ", on the way to the spool,") +
                    " is a file system of a kind any user may mount (FUSE), and who mounted it "
                    "cannot be told (" +
                    errorText(lookup.error) + ")",
                "keep the spool on a file system that you or root mounted; on Linux, make "
                "/proc/self/mountinfo readable"),
            lookup, false);
      return;
  }
}

// The longest name the hook gives a file in the spool: an event's file name
// is cut to fit a file name's limit, and every other name is shorter.
constexpr size_t kLongestName = NAME_MAX;

// Returns the error the hook would meet creating its files in the spool
// `candidate`, as far as it can be known without writing: a path the kernel
// refuses as too long (the spool's path, "/" and the longest name), or what
// the access check with the effective ids (the hook's) refuses; 0 when they
// would be created.
int spoolWriteError(const std::string& candidate) {
  // PATH_MAX counts the ending null; with PATH_MAX 4096 and NAME_MAX 255, as on Linux, a 3840-byte
  // candidate gives 3840 + 1 + 255 = 4096 and is refused, while 3839 passes.
  if (candidate.size() + 1 + kLongestName >= PATH_MAX) {
    return ENAMETOOLONG;
  }
  // AT_EACCESS checks with the effective ids the hook runs with; creating an entry needs both
  // write and search on the directory.
  if (faccessat(AT_FDCWD, candidate.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return errno;
  }
  return 0;
}

// Adds the finding for a spool the walk accepts but in which the kernel
// would not let the hook create a file, and returns whether there was one.
bool reportKernelRefusal(const SpoolLookup& lookup, Report& report) {
  // The candidate, the path as the hook forms it, is checked rather than the real path, since it
  // is the one the hook uses.
  const int error = spoolWriteError(lookup.candidate);
  if (error == 0) {
    return false;
  }
  const std::string& at = lookup.at;
  if (error == ENAMETOOLONG) {
    // The limit is stated as PATH_MAX - 1 bytes, leaving out the null; the mend offers the
    // attention file formed from the real path, which may be shorter, or the real path itself when
    // attentionForSpool gives none.
    Finding& finding = add<Code::spoolPathTooLong>(
        report,
        "the spool path formed from ZEL_ATTENTION_FILE is " +
            groupedNumber(static_cast<int64_t>(lookup.candidate.size())) +
            " bytes long (its real path is " + at + "): with the name of a file in it (up to " +
            std::to_string(kLongestName) + " bytes), it passes the system's limit of " +
            groupedNumber(PATH_MAX - 1) + " bytes, so the hook cannot create its files there (" +
            errorText(error) + ")",
        "set ZEL_ATTENTION_FILE to a shorter path to the same place: " +
            text::shellQuoted(names::attentionForSpool(at).value_or(at)));
    finding.path = at;
    finding.owner = lookup.owner;
    finding.mode = lookup.mode & 07777;
    return true;
  }
  const uid_t me = effectiveUserId();
  std::string mend;
  // Errors other than EACCES and EPERM, such as a read-only file system, are not changed by mode
  // or owner, so a general mend is given.
  if (error != EACCES && error != EPERM) {
    mend = "keep the spool where you may create files (mkdir -m 700 on a writable file system)";
  } else if (lookup.owner == me) {
    mend = "chmod u+wx " + text::shellQuoted(at);
  } else {
    mend = "let the companion, run as you (" + uidText(me) +
           "), create the spool; or, as root: chown " + std::to_string(me) + " " +
           text::shellQuoted(at);
  }
  Finding& finding = add<Code::spoolNotWritable>(
      report,
      "the spool " + at + " (owner " + uidText(lookup.owner) + ", mode " +
          text::octal(lookup.mode) + ") does not let you (" + uidText(me) +
          ") create files in it (" + errorText(error) + "): the hook publishes nothing",
      mend);
  finding.path = at;
  finding.owner = lookup.owner;
  finding.mode = lookup.mode & 07777;
  return true;
}

}  // namespace

void reportEnvironment(const Environment& environment, const SpoolLookup& lookup, Report& report) {
  // Unset and empty values end the report with one finding each, and report.spool is left as it
  // was.
  if (lookup.refusal == SpoolRefusal::unset) {
    add<Code::attentionUnset>(
        report, "ZEL_ATTENTION_FILE is not in the environment, so every hook does nothing",
        "put ZEL_ATTENTION_FILE=/path/to/attention" + std::string(names::attentionSuffix) +
            " into the environment the agent gives its hooks (an export in your shell reaches only "
            "what that shell starts)");
    return;
  }
  if (lookup.refusal == SpoolRefusal::empty) {
    add<Code::attentionEmpty>(
        report, "ZEL_ATTENTION_FILE is empty, so every hook does nothing",
        "set ZEL_ATTENTION_FILE to the companion's attention file, an absolute path");
    return;
  }
  // The spool's path is recorded for every other outcome, refused or not.
  report.spool = lookup.candidate;
  const auto value = environment.find(std::string_view("ZEL_ATTENTION_FILE"));
  if (value != environment.end() && !value->second.starts_with('/')) {
    char here[PATH_MAX];
    // If the working directory cannot be named, the message leaves out where here is.
    const bool named = getcwd(here, sizeof here) != nullptr;
    add<Code::attentionRelative>(
        report,
        "ZEL_ATTENTION_FILE is relative (" + std::string(value->second) +
            "): the spool is looked for from the working directory the agent gives the hook" +
            (named ? ", here " + std::string(here) : std::string()),
        "give ZEL_ATTENTION_FILE an absolute path");
  }
  if (lookup.refusal != SpoolRefusal::none) {
    // Every refusal on the way, so that one run names all that needs mending.
    std::vector<SpoolLookup> refusals;
    // With no working directory a relative path cannot be walked, so the walk is not run again and
    // the lookup's own refusal is reported.
    if (lookup.refusal != SpoolRefusal::noWorkingDirectory) {
      refusals = lookUpSpoolEveryRefusal(environment);
    }
    // Should the repeated walk find nothing, the first lookup's refusal is still reported, so a
    // refusal never goes without a finding.
    if (refusals.empty()) {
      refusals.push_back(lookup);
    }
    // The shared command is built before any finding, so each of the user's writable directories
    // gets the same command naming them all.
    const std::string ours = chmodOfOurs(refusals);
    for (const SpoolLookup& refusal : refusals) {
      reportRefusal(refusal, ours, report);
    }
    return;
  }
  // The kernel check runs only for a spool the walk accepts, and a refusal there leaves
  // spoolUsable false.
  if (reportKernelRefusal(lookup, report)) {
    return;
  }
  report.spoolUsable = true;
  std::string message = "the spool " + lookup.candidate;
  // at is the spool's real path; it is shown beside the candidate only when the two differ, as
  // through a symbolic link on the way.
  if (lookup.at != lookup.candidate) {
    message += " (" + lookup.at + ")";
  }
  message += " is usable: owner " + uidText(lookup.owner) + ", mode " + text::octal(lookup.mode) +
             ", and nobody else can change the way to it";
  Finding& usable = add(report, Code::spoolUsable, message);
  usable.path = lookup.candidate;
  usable.owner = lookup.owner;
  usable.mode = lookup.mode & 07777;
}

}  // namespace zel::doctor
