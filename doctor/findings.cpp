/*
 * Turns the ZEL_DOCTOR_CODES table into an array of code properties and answers lookups on it,
 * forms a finding's advice with its citations, and derives the exit status from a report's
 * findings and its relays flag.
 */
#include "doctor/findings.h"

#include <algorithm>
#include <array>

namespace zel::doctor {

namespace {

using enum Level;

// Rows follow the same macro order as the Code enum, so a code's underlying value indexes its own
// row.
constexpr std::array kCodes = {
#define ZEL_DOCTOR_CODE_INFO(id, name, level, cites, advice) \
  CodeInfo{Code::id, name, level, cites, advice},
    ZEL_DOCTOR_CODES(ZEL_DOCTOR_CODE_INFO)
#undef ZEL_DOCTOR_CODE_INFO
};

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
  // Reached only for a value outside the enum; it is named as an error.
  return "error";
}

Finding& add(Report& report, Code code, std::string message) {
  Finding finding;
  finding.code = code;
  finding.message = std::move(message);
  finding.mend = codeInfo(code).advice;
  report.findings.push_back(std::move(finding));
  return report.findings.back();
}

std::string adviceText(const Finding& finding) {
  if (finding.mend.empty()) {
    return {};
  }
  const std::string_view cites = codeInfo(finding.code).cites;
  if (cites.empty()) {
    return finding.mend;
  }
  // A mend "start the companion" with cites "rule 1" gives "start the companion (docs/protocol.md,
  // rule 1)".
  return finding.mend + " (docs/protocol.md, " + std::string(cites) + ")";
}

bool hasError(const Report& report) {
  return std::any_of(report.findings.begin(), report.findings.end(), [](const Finding& finding) {
    return codeInfo(finding.code).level == Level::error;
  });
}

int exitStatus(const Report& report) {
  // An absent relays compares unequal to false, so only an explicit false or an error gives 1.
  return report.relays == false || hasError(report) ? 1 : 0;
}

}  // namespace zel::doctor
