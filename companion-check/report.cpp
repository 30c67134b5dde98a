#include "companion-check/report.h"

#include <cstdio>

#include "doctor/describe.h"
#include "doctor/render.h"

namespace zel::check {

namespace {

constexpr size_t kWidth = 80;
constexpr size_t kSeenShown = 6;  // Lines of "seen" a check shows in text.
constexpr std::string_view kIndent = "      ";

std::string_view verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "passed";
    case Verdict::failed:
      return "failed";
    case Verdict::notObserved:
      break;
  }
  return "not observed";
}

std::string_view verdictMark(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "pass";
    case Verdict::failed:
      return "FAIL";
    case Verdict::notObserved:
      break;
  }
  return "----";
}

std::string number(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void count(const std::vector<Result>& results, int counts[3]) {
  for (const Result& result : results) {
    ++counts[static_cast<int>(result.verdict)];
  }
}

void appendTexts(std::string& out, std::string_view key, const std::vector<std::string>& texts) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (size_t i = 0; i < texts.size(); ++i) {
    out += i == 0 ? "{" : ",{";
    doctor::appendJsonString(out, "text", texts[i]);
    out += '}';
  }
  out += ']';
}

}  // namespace

const std::vector<CheckInfo>& catalogue() {
  static const std::vector<CheckInfo> checks{
      {"start-stray-response", "3", "At start-up, remove responses whose request is gone",
       "the next request with its name would get it at once, as its answer"},
      {"start-old-request", "4", "At start-up, remove requests over 600 s old, unanswered",
       "no hook waits longer than 600 s, so no one would read an answer"},
      {"start-leftovers", "5", "At start-up, remove only hooks' temporary files over 60 s old",
       "killed hooks leave them behind; a fresh one is a hook still writing"},
      {"claim-by-rename", "6", "Claim each event by renaming it, then read and remove it",
       "unlinking evt-X.json may remove a newer event that took its name"},
      {"newest-event", "8", "Never remove an event file you have not read",
       "it may be a newer event that replaced the one you read"},
      {"any-bytes", "9", "Handle payloads that are not JSON or not UTF-8, and go on",
       "the hook relays whatever bytes the host sent, unchecked"},
      {"keep-request", "10", "Keep each request until its grace has passed",
       "while it is there, a second request with its id takes req-ID-2.json"},
      {"one-step", "11", "Write each response under a private name, then rename it",
       "the hook relays what it can open, even a half-written response"},
      {"response-file", "11", "Make responses regular files of yours, 0600, at most 1 MiB",
       "the hook ignores others, and one others may write can be changed"},
      {"own-answer", "12,13", "Answer under each request's own name, leave none behind",
       "a hook relays whatever lies under its request's response name"},
      {"grace", "13", "Remove each response after the grace, then its request",
       "hooks need the grace to read it; a request gone first frees its name"},
      {"not-regular", "16", "Open spool entries without blocking; skip non-regular files",
       "a blocking open of a FIFO named req-... waits forever: nothing goes on"},
  };
  return checks;
}

const CheckInfo* findCheck(std::string_view id) {
  for (const CheckInfo& check : catalogue()) {
    if (check.id == id) {
      return &check;
    }
  }
  return nullptr;
}

std::string wrap(std::string_view text, size_t width, std::string_view indent, size_t column) {
  std::string out;
  bool lineStart = true;
  for (size_t at = 0; at < text.size();) {
    const size_t space = text.find(' ', at);
    const std::string_view word =
        text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    at = space == std::string_view::npos ? text.size() : space + 1;
    if (word.empty()) {
      continue;
    }
    if (!lineStart && column + 1 + word.size() > width) {
      out += '\n';
      out += indent;
      column = indent.size();
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
  }
  return out;
}

std::string renderText(const Heading& heading, const std::vector<Result>& results) {
  std::string command;
  for (const std::string& argument : heading.command) {
    command += command.empty() ? "" : " ";
    command += doctor::shellQuoted(argument);
  }
  std::string out = wrap(doctor::printable("zel-companion-check: " + command), kWidth, "  ");
  out += '\n';
  out += "grace " + number(heading.grace) + " s; changes seen " +
         (heading.inotify ? "through inotify" : "by listing the spool (no inotify)") + "\n\n";
  for (const Result& result : results) {
    out += verdictMark(result.verdict);
    out += "  ";
    out +=
        wrap(std::string(result.check->title) + " (rule " + std::string(result.check->rule) + ")",
             kWidth, kIndent, kIndent.size());
    out += '\n';
    if (result.verdict == Verdict::failed) {
      out += kIndent;
      out += wrap("why: " + std::string(result.check->reason), kWidth, kIndent, kIndent.size());
      out += '\n';
    }
    for (size_t i = 0; i < result.seen.size() && i < kSeenShown; ++i) {
      const std::string label = result.verdict == Verdict::failed ? "seen: " : "not observed: ";
      out += kIndent;
      out += wrap(doctor::printable(label + result.seen[i]), kWidth, kIndent, kIndent.size());
      out += '\n';
    }
    if (result.seen.size() > kSeenShown) {
      out += kIndent;
      out +=
          "and " + std::to_string(result.seen.size() - kSeenShown) + " more (--json lists all)\n";
    }
  }
  int counts[3] = {0, 0, 0};
  count(results, counts);
  out += '\n';
  out += std::to_string(results.size()) + " checks: " + std::to_string(counts[0]) + " passed, " +
         std::to_string(counts[1]) + " failed, " + std::to_string(counts[2]) + " not observed\n";
  return out;
}

std::string renderJson(const Heading& heading, const std::vector<Result>& results) {
  std::string out = "{";
  out += "\"grace\":" + number(heading.grace);
  out += ",\"inotify\":";
  out += heading.inotify ? "true" : "false";
  appendTexts(out, "command", heading.command);
  out += ",\"checks\":[";
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& result = results[i];
    out += i == 0 ? "{" : ",{";
    doctor::appendJsonString(out, "id", result.check->id);
    out += ',';
    doctor::appendJsonString(out, "rule", result.check->rule);
    out += ',';
    doctor::appendJsonString(out, "title", result.check->title);
    out += ',';
    doctor::appendJsonString(out, "reason", result.check->reason);
    out += ',';
    doctor::appendJsonString(out, "result", verdictWord(result.verdict));
    appendTexts(out, "seen", result.seen);
    out += '}';
  }
  int counts[3] = {0, 0, 0};
  count(results, counts);
  out += "],\"passed\":" + std::to_string(counts[0]) + ",\"failed\":" + std::to_string(counts[1]) +
         ",\"not_observed\":" + std::to_string(counts[2]) + "}\n";
  return out;
}

}  // namespace zel::check
