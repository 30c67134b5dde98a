/*
 * Turns a run's results into either a report of at most 80 columns or one JSON object on a single
 * line. Both forms count verdicts the same way, by each Verdict's integer value, and both list the
 * rules that rulesNotJudged finds no passed or failed check for. The text form sends free text
 * through text::printable and text::wrap before output. The JSON form writes every string through
 * text::appendJsonString. The caller builds the Heading and decides which results to pass in;
 * nothing here filters them.
 */
#include "companion-check/report.h"

#include <cstdio>

#include "text/text.h"

namespace zel::check {

namespace {

// The width handed to text::wrap; only a word longer than this can pass it.
constexpr size_t kWidth = 80;
constexpr size_t kSeenShown = 6;  // Lines of "seen" a check shows in text.
// Six columns: a four-character verdict mark plus two spaces, so detail lines line up under each
// check's title.
constexpr std::string_view kIndent = "      ";
// Counts arrays are indexed by the Verdict value, and the labels assume 0 passed, 1 failed, 2 not
// observed, 3 not judged.
constexpr size_t kVerdicts = 4;

// notJudged, and any value outside the four cases, reaches the final return.
std::string_view verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "passed";
    case Verdict::failed:
      return "failed";
    case Verdict::notObserved:
      return "not observed";
    case Verdict::notJudged:
      break;
  }
  return "not judged";
}

std::string_view verdictMark(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "pass";
    case Verdict::failed:
      return "FAIL";
    case Verdict::notObserved:
      return "----";
    case Verdict::notJudged:
      break;
  }
  return "skip";
}

// What the lines under a check say they are.
std::string_view seenLabel(Verdict verdict) {
  switch (verdict) {
    case Verdict::failed:
      return "seen: ";
    case Verdict::notJudged:
      return "not judged: ";
    default:
      break;
  }
  return "not observed: ";
}

// %g gives the short form, so 5 becomes "5" and 0.5 becomes "0.5". Both are valid JSON numbers.
std::string number(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The caller passes kVerdicts zeroed counters; each result adds one at its verdict's index.
void count(const std::vector<Result>& results, int counts[kVerdicts]) {
  for (const Result& result : results) {
    ++counts[static_cast<int>(result.verdict)];
  }
}

// Starts with a comma, so it must follow another member. {"a","b"} under key k gives
// ,"k":[{"text":"a"},{"text":"b"}].
void appendTexts(std::string& out, std::string_view key, const std::vector<std::string>& texts) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (size_t i = 0; i < texts.size(); ++i) {
    out += i == 0 ? "{" : ",{";
    text::appendJsonString(out, "text", texts[i]);
    out += '}';
  }
  out += ']';
}

bool noCheckJudges(int rule) {
  for (const int none : rulesNoCheckJudges()) {
    if (none == rule) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A rule counts as judged as soon as any check of it passed or failed. Checks that were not
// observed or not judged leave it open. Rules come out in ascending order from 1 to kRules.
std::vector<int> rulesNotJudged(const std::vector<Result>& results) {
  std::vector<int> rules;
  for (int rule = 1; rule <= kRules; ++rule) {
    bool judged = false;
    for (const Result& result : results) {
      judged = judged || (judgesRule(*result.check, rule) &&
                          (result.verdict == Verdict::passed || result.verdict == Verdict::failed));
    }
    if (!judged) {
      rules.push_back(rule);
    }
  }
  return rules;
}

std::string renderText(const Heading& heading, const std::vector<Result>& results) {
  std::string command;
  for (const std::string& argument : heading.command) {
    command += command.empty() ? "" : " ";
    command += text::shellQuoted(argument);
  }
  // Each argument is shell-quoted and joined by spaces; continuation lines are indented by two
  // spaces.
  std::string out = text::wrap(text::printable("zel-companion-check: " + command), kWidth, "  ");
  out += '\n';
  out += "grace " + number(heading.grace) + " s; answers within " + number(heading.answerWithin) +
         " s; changes seen " +
         (heading.inotify ? "through inotify" : "by listing the spool (no inotify)") + "\n\n";
  for (const Result& result : results) {
    out += verdictMark(result.verdict);
    out += "  ";
    // kIndent.size() matches the six columns the mark and its spaces already take on the first
    // line.
    out += text::wrap(
        std::string(result.check->title) + " (rule " + std::string(result.check->rule) + ")",
        kWidth, kIndent, kIndent.size());
    out += '\n';
    if (result.verdict == Verdict::failed) {
      out += kIndent;
      out +=
          text::wrap("why: " + std::string(result.check->reason), kWidth, kIndent, kIndent.size());
      out += '\n';
    }
    // Only the first kSeenShown lines appear; with 9 seen lines, 6 are shown, then "and 3 more".
    for (size_t i = 0; i < result.seen.size() && i < kSeenShown; ++i) {
      out += kIndent;
      out += text::wrap(text::printable(std::string(seenLabel(result.verdict)) + result.seen[i]),
                        kWidth, kIndent, kIndent.size());
      out += '\n';
    }
    if (result.seen.size() > kSeenShown) {
      out += kIndent;
      out +=
          "and " + std::to_string(result.seen.size() - kSeenShown) + " more (--json lists all)\n";
    }
  }
  int counts[kVerdicts] = {0, 0, 0, 0};
  count(results, counts);
  out += '\n';
  out += std::to_string(results.size()) + " checks: " + std::to_string(counts[0]) + " passed, " +
         std::to_string(counts[1]) + " failed, " + std::to_string(counts[2]) + " not observed, " +
         std::to_string(counts[3]) + " not judged\n";
  std::string rules;
  // For example "7 (no check judges it), 15 (no check judges it)", or "none" when every rule was
  // judged.
  for (const int rule : rulesNotJudged(results)) {
    rules += rules.empty() ? "" : ", ";
    rules += std::to_string(rule);
    if (noCheckJudges(rule)) {
      rules += " (no check judges it)";
    }
  }
  out += text::wrap("rules not judged: " + (rules.empty() ? std::string("none") : rules), kWidth,
                    "  ") +
         "\n";
  for (const std::string& line : heading.notDone) {
    out += text::wrap(text::printable("not done: " + line), kWidth, "  ") + "\n";
  }
  return out;
}

// Members come in a fixed order: settings, then command, then checks, then counts, then
// rules_not_judged, then not_done. The object ends with one line feed.
std::string renderJson(const Heading& heading, const std::vector<Result>& results) {
  std::string out = "{";
  out += "\"grace\":" + number(heading.grace);
  out += ",\"answer_within\":" + number(heading.answerWithin);
  out += ",\"inotify\":";
  out += heading.inotify ? "true" : "false";
  appendTexts(out, "command", heading.command);
  out += ",\"checks\":[";
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& result = results[i];
    out += i == 0 ? "{" : ",{";
    text::appendJsonString(out, "id", result.check->id);
    out += ',';
    text::appendJsonString(out, "rule", result.check->rule);
    out += ',';
    text::appendJsonString(out, "title", result.check->title);
    out += ',';
    text::appendJsonString(out, "reason", result.check->reason);
    out += ',';
    text::appendJsonString(out, "result", verdictWord(result.verdict));
    appendTexts(out, "seen", result.seen);
    out += '}';
  }
  int counts[kVerdicts] = {0, 0, 0, 0};
  count(results, counts);
  // Closes the checks array opened before the loop.
  out += "],\"passed\":" + std::to_string(counts[0]) + ",\"failed\":" + std::to_string(counts[1]) +
         ",\"not_observed\":" + std::to_string(counts[2]) +
         ",\"not_judged\":" + std::to_string(counts[3]) + ",\"rules_not_judged\":[";
  const std::vector<int> rules = rulesNotJudged(results);
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += std::to_string(rules[i]);
  }
  out += ']';
  appendTexts(out, "not_done", heading.notDone);
  out += "}\n";
  return out;
}

}  // namespace zel::check
