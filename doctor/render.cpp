/*
 * Renders a Report either as text, one line per finding, or as a single JSON object, optionally
 * with the facts of a record. renderText writes the printable summary, then for each finding its
 * level padded to a column, the code name, the message and any advice. renderRecordText puts a
 * header with time, process, quoted arguments and ZEL_ATTENTION_FILE before an uncoloured
 * renderText. renderJson writes relays, summary and spool fields, then the optional record, then
 * each finding through appendFinding, which leaves out any optional field that is unset.
 */
#include "doctor/render.h"

#include <cstdio>

#include "doctor/describe.h"
#include "text/text.h"

namespace zel::doctor {

namespace {

// The key is written raw, without escaping, so callers pass only fixed literal keys.
void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// Writes its own leading comma, so it may only follow a member already written.
void appendNumber(std::string& out, std::string_view key, int64_t value) {
  out += ',';
  appendKey(out, key);
  out += std::to_string(value);
}

void appendFinding(std::string& out, const Finding& finding) {
  const CodeInfo& info = codeInfo(finding.code);
  out += '{';
  text::appendJsonString(out, "level", levelName(info.level));
  out += ',';
  text::appendJsonString(out, "code", info.name);
  out += ',';
  text::appendJsonString(out, "message", finding.message);
  // The "do" member holds adviceText and appears only when the finding has a mend.
  if (!finding.mend.empty()) {
    out += ',';
    text::appendJsonString(out, "do", adviceText(finding));
  }
  if (finding.path) {
    out += ',';
    text::appendJsonString(out, "path", *finding.path);
  }
  if (finding.count) {
    appendNumber(out, "count", *finding.count);
  }
  if (finding.ageSeconds) {
    appendNumber(out, "age_seconds", *finding.ageSeconds);
  }
  if (finding.owner) {
    // The owner is widened to int64_t to fit appendNumber's parameter.
    appendNumber(out, "owner", static_cast<int64_t>(*finding.owner));
  }
  if (finding.mode) {
    out += ',';
    // Written as a string holding the octal text, not as a JSON number.
    text::appendJsonString(out, "mode", text::octal(*finding.mode));
  }
  out += '}';
}

// Bold red for errors, yellow for warnings and dim for notes; the return after the switch covers a
// value matching no case.
std::string_view colourOf(Level level) {
  switch (level) {
    case Level::error:
      return "\x1b[1;31m";
    case Level::warning:
      return "\x1b[33m";
    case Level::note:
      return "\x1b[2m";
  }
  return "";
}

}  // namespace

std::string renderText(const Report& report, bool colour) {
  std::string out = text::printable(report.summary);
  out += '\n';
  for (const Finding& finding : report.findings) {
    const CodeInfo& info = codeInfo(finding.code);
    const std::string_view level = levelName(info.level);
    if (colour) {
      out += colourOf(info.level);
      out += level;
      out += "\x1b[0m";
    } else {
      out += level;
    }
    // Pads the level to eight columns so code names line up: a five-letter level gets three
    // spaces.
    out.append(8 - level.size(), ' ');
    out += info.name;
    out += ": ";
    out += text::printable(finding.message);
    if (!finding.mend.empty()) {
      out += ". Do: ";
      out += text::printable(adviceText(finding));
    }
    out += '\n';
  }
  return out;
}

std::string renderRecordText(const Report& report, const RecordContext& record) {
  std::string out = "== zel-hook-doctor stood in for zel-hook at " + record.time + ", process " +
                    std::to_string(record.process) + "\narguments:";
  for (const std::string_view argument : record.arguments) {
    out += ' ';
    out += text::printable(text::shellQuoted(argument));
  }
  out += "\nZEL_ATTENTION_FILE: ";
  // A set but empty variable still prints as empty text, distinct from "(not set)".
  out += record.attention ? text::printable(*record.attention) : "(not set)";
  out += '\n';
  out += renderText(report, false);
  out += '\n';
  return out;
}

std::string renderJson(const Report& report, const RecordContext* record) {
  std::string out = "{\"relays\":";
  // Three states: null when reportPayload left relays absent, otherwise true or false.
  out += !report.relays ? "null" : (*report.relays ? "true" : "false");
  out += ',';
  text::appendJsonString(out, "summary", report.summary);
  out += ',';
  if (report.spool) {
    text::appendJsonString(out, "spool", *report.spool);
  } else {
    out += "\"spool\":null";
  }
  out += ",\"spool_usable\":";
  out += report.spoolUsable ? "true" : "false";
  if (record != nullptr) {
    out += ",\"recorded\":{";
    text::appendJsonString(out, "time", record->time);
    appendNumber(out, "process", record->process);
    out += ",\"arguments\":[";
    bool first = true;
    for (const std::string_view argument : record->arguments) {
      if (!first) {
        out += ',';
      }
      first = false;
      // Each argument as an object, so its exact bytes can stand beside it.
      out += '{';
      text::appendJsonString(out, "text", argument);
      out += '}';
    }
    out += "],";
    if (record->attention) {
      text::appendJsonString(out, "attention", *record->attention);
    } else {
      out += "\"attention\":null";
    }
    out += '}';
  }
  out += ",\"findings\":[";
  // A comma goes before every finding except the first, so the array stays valid JSON.
  for (size_t i = 0; i < report.findings.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    appendFinding(out, report.findings[i]);
  }
  // Closes the findings array and the object, ending with the line feed the header promises.
  out += "]}\n";
  return out;
}

}  // namespace zel::doctor
