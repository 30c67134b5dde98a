#include "doctor/render.h"

#include <utf8proc.h>

#include <cstdio>

#include "doctor/describe.h"
#include "hook/platform/unicode.h"

namespace zel::doctor {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

void appendEscapedByte(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHexByte(out, byte);
}

// Whether `scalar` may change how a line looks or reads without showing
// itself: a C0 or C1 control, a format character (category Cf, such as the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069, U+200E,
// U+200F and U+061C), or a line or paragraph separator.
bool isHidden(char32_t scalar) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

void appendScalarEscape(std::string& out, char32_t scalar) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(scalar));
  out.append(digits, length > 0 ? static_cast<size_t>(length) : 0);
}

// Appends `text` as the inside of a JSON string; returns whether it was
// valid UTF-8.
bool appendJsonText(std::string& out, std::string_view text) {
  bool valid = true;
  for (size_t position = 0; position < text.size();) {
    const size_t start = position;
    const std::optional<char32_t> scalar = nextScalar(text, position);
    if (!scalar) {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      valid = false;
      continue;
    }
    switch (*scalar) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (*scalar < 0x20) {
          out += "\\u00";
          appendHexByte(out, static_cast<unsigned char>(*scalar));
        } else {
          out.append(text.substr(start, position - start));
        }
    }
  }
  return valid;
}

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendNumber(std::string& out, std::string_view key, int64_t value) {
  out += ',';
  appendKey(out, key);
  out += std::to_string(value);
}

void appendFinding(std::string& out, const Finding& finding) {
  const CodeInfo& info = codeInfo(finding.code);
  out += '{';
  appendJsonString(out, "level", levelName(info.level));
  out += ',';
  appendJsonString(out, "code", info.name);
  out += ',';
  appendJsonString(out, "message", finding.message);
  if (!finding.mend.empty()) {
    out += ',';
    appendJsonString(out, "do", adviceText(finding));
  }
  if (finding.path) {
    out += ',';
    appendJsonString(out, "path", *finding.path);
  }
  if (finding.count) {
    appendNumber(out, "count", *finding.count);
  }
  if (finding.ageSeconds) {
    appendNumber(out, "age_seconds", *finding.ageSeconds);
  }
  if (finding.owner) {
    appendNumber(out, "owner", static_cast<int64_t>(*finding.owner));
  }
  if (finding.mode) {
    out += ',';
    appendJsonString(out, "mode", octalMode(*finding.mode));
  }
  if (finding.pid) {
    appendNumber(out, "pid", *finding.pid);
  }
  out += '}';
}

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

void appendJsonString(std::string& out, std::string_view key, std::string_view text) {
  appendKey(out, key);
  out += '"';
  const bool valid = appendJsonText(out, text);
  out += '"';
  if (!valid) {
    out += ",\"";
    out += key;
    out += "_hex\":\"";
    for (const char c : text) {
      appendHexByte(out, static_cast<unsigned char>(c));
    }
    out += '"';
  }
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t position = 0; position < text.size();) {
    const size_t start = position;
    const std::optional<char32_t> scalar = nextScalar(text, position);
    if (!scalar) {
      appendEscapedByte(out, static_cast<unsigned char>(text[start]));
    } else if (isHidden(*scalar)) {
      appendScalarEscape(out, *scalar);
    } else {
      out.append(text.substr(start, position - start));
    }
  }
  return out;
}

std::string renderText(const Report& report, bool colour) {
  std::string out = printable(report.summary);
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
    out.append(8 - level.size(), ' ');
    out += info.name;
    out += ": ";
    out += printable(finding.message);
    if (!finding.mend.empty()) {
      out += ". Do: ";
      out += printable(adviceText(finding));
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
    out += printable(shellQuoted(argument));
  }
  out += "\nZEL_ATTENTION_FILE: ";
  out += record.attention ? printable(*record.attention) : "(not set)";
  out += '\n';
  out += renderText(report, false);
  out += '\n';
  return out;
}

std::string renderJson(const Report& report, const RecordContext* record) {
  std::string out = "{\"relays\":";
  out += !report.relays ? "null" : (*report.relays ? "true" : "false");
  out += ',';
  appendJsonString(out, "summary", report.summary);
  out += ',';
  if (report.spool) {
    appendJsonString(out, "spool", *report.spool);
  } else {
    out += "\"spool\":null";
  }
  out += ",\"spool_usable\":";
  out += report.spoolUsable ? "true" : "false";
  if (record != nullptr) {
    out += ",\"recorded\":{";
    appendJsonString(out, "time", record->time);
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
      appendJsonString(out, "text", argument);
      out += '}';
    }
    out += "],";
    if (record->attention) {
      appendJsonString(out, "attention", *record->attention);
    } else {
      out += "\"attention\":null";
    }
    out += '}';
  }
  out += ",\"findings\":[";
  for (size_t i = 0; i < report.findings.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    appendFinding(out, report.findings[i]);
  }
  out += "]}\n";
  return out;
}

}  // namespace zel::doctor
