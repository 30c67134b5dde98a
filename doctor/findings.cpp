#include "doctor/findings.h"

#include <algorithm>
#include <array>

namespace zel::doctor {

namespace {

using enum Code;
using enum Level;

// The order follows Code, so that a code's entry is found by its value.
constexpr std::array kCodes = {
    CodeInfo{commandLine, "command-line", error},
    CodeInfo{unknownVerb, "unknown-verb", error},
    CodeInfo{record, "record", note},
    CodeInfo{attentionUnset, "attention-unset", error},
    CodeInfo{attentionEmpty, "attention-empty", error},
    CodeInfo{attentionRelative, "attention-relative", warning},
    CodeInfo{noWorkingDirectory, "no-working-directory", error},
    CodeInfo{spoolMissing, "spool-missing", error},
    CodeInfo{spoolNotDirectory, "spool-not-directory", error},
    CodeInfo{spoolSymbolicLink, "spool-symbolic-link", error},
    CodeInfo{spoolForeignOwner, "spool-foreign-owner", error},
    CodeInfo{spoolWritableByOthers, "spool-writable-by-others", error},
    CodeInfo{wayMissing, "way-missing", error},
    CodeInfo{wayNotDirectory, "way-not-directory", error},
    CodeInfo{wayForeignOwner, "way-foreign-owner", error},
    CodeInfo{wayWritableByOthers, "way-writable-by-others", error},
    CodeInfo{wayForeignEntry, "way-foreign-entry", error},
    CodeInfo{wayLinkUnreadable, "way-link-unreadable", error},
    CodeInfo{wayTooManyLinks, "way-too-many-links", error},
    CodeInfo{mountForeign, "mount-foreign", error},
    CodeInfo{spoolUsable, "spool-usable", note},
    CodeInfo{spoolUnlistable, "spool-unlistable", warning},
    CodeInfo{spoolWaiting, "spool-waiting", note},
    CodeInfo{quotaNear, "quota-near", warning},
    CodeInfo{quotaFull, "quota-full", error},
    CodeInfo{droppedCounter, "dropped-counter", note},
    CodeInfo{itemsDropped, "items-dropped", warning},
    CodeInfo{droppedUnreadable, "dropped-unreadable", warning},
    CodeInfo{droppedForeign, "dropped-foreign", warning},
    CodeInfo{requestStale, "request-stale", warning},
    CodeInfo{responseWaiting, "response-waiting", warning},
    CodeInfo{responseForeign, "response-foreign", warning},
    CodeInfo{responseNotRegular, "response-not-regular", warning},
    CodeInfo{responseTooLarge, "response-too-large", warning},
    CodeInfo{responseWritable, "response-writable", warning},
    CodeInfo{temporaryLeft, "temporary-left", warning},
    CodeInfo{temporaryFresh, "temporary-fresh", note},
    CodeInfo{entryNotRegular, "entry-not-regular", warning},
    CodeInfo{noPayload, "no-payload", note},
    CodeInfo{payloadUnreadable, "payload-unreadable", error},
    CodeInfo{payloadTooLarge, "payload-too-large", error},
    CodeInfo{payloadEmpty, "payload-empty", error},
    CodeInfo{payloadSize, "payload-size", note},
    CodeInfo{eventFile, "event-file", note},
    CodeInfo{eventReplaces, "event-replaces", warning},
    CodeInfo{eventBlocked, "event-blocked", error},
    CodeInfo{passThrough, "pass-through", note},
    CodeInfo{request, "request", note},
    CodeInfo{idRandom, "id-random", note},
    CodeInfo{idFromToolInput, "id-from-tool-input", warning},
    CodeInfo{requestNameTaken, "request-name-taken", warning},
    CodeInfo{requestNamesTaken, "request-names-taken", error},
    CodeInfo{responseReady, "response-ready", warning},
    CodeInfo{Code::wait, "wait", note},
    CodeInfo{waitClamped, "wait-clamped", warning},
    CodeInfo{waitUnreadable, "wait-unreadable", warning},
};

constexpr bool inCodeOrder() {
  for (size_t i = 0; i < kCodes.size(); ++i) {
    if (static_cast<size_t>(kCodes[i].code) != i) {
      return false;
    }
  }
  return true;
}
static_assert(inCodeOrder(), "kCodes must list the codes in the order of Code");

}  // namespace

std::span<const CodeInfo> allCodes() {
  return kCodes;
}

const CodeInfo& codeInfo(Code code) {
  return kCodes[static_cast<size_t>(code)];
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::note:
      return "note";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
  }
  return "error";
}

Finding& add(Report& report, Code code, std::string message, std::string mend) {
  Finding finding;
  finding.code = code;
  finding.message = std::move(message);
  finding.mend = std::move(mend);
  report.findings.push_back(std::move(finding));
  return report.findings.back();
}

bool hasError(const Report& report) {
  return std::any_of(report.findings.begin(), report.findings.end(), [](const Finding& finding) {
    return codeInfo(finding.code).level == Level::error;
  });
}

int exitStatus(const Report& report) {
  return report.relays == false || hasError(report) ? 1 : 0;
}

}  // namespace zel::doctor
