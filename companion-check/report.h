// The checks, each with its rule of docs/protocol.md section 4, their
// results, and the report in text or JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel::check {

// One check: what it checks and why the rule holds.
struct CheckInfo {
  std::string_view id;      // Stable: used by --only and in the JSON report.
  std::string_view rule;    // The rule numbers in docs/protocol.md section 4.
  std::string_view title;   // What a companion must do, as advice.
  std::string_view reason;  // The rule's reason, in one line.
};

// Returns every check, in the order of the rules.
const std::vector<CheckInfo>& catalogue();

// Returns the check `id` names, or null.
const CheckInfo* findCheck(std::string_view id);

enum class Verdict { passed, failed, notObserved };

// What one check found.
struct Result {
  const CheckInfo* check = nullptr;
  Verdict verdict = Verdict::notObserved;
  std::vector<std::string> seen;  // What it saw: names, modes, order, times.
};

// The facts the report opens with.
struct Heading {
  std::vector<std::string> command;  // The companion's command line.
  double grace = 5;
  bool inotify = false;  // Changes seen through inotify.
};

// Returns the report as text lines of at most 80 columns: a heading, one
// line a check (its verdict, rule and advice), under a failure the rule's
// reason and what was seen, under "not observed" why; then the counts.
std::string renderText(const Heading& heading, const std::vector<Result>& results);

// Returns the report as one JSON object and a line feed.
std::string renderJson(const Heading& heading, const std::vector<Result>& results);

// Returns `text` broken at spaces into lines of at most `width` columns,
// the first starting at `column`, each after it with `indent`; a word longer
// than a line stays whole. Ends without a line feed.
std::string wrap(std::string_view text, size_t width, std::string_view indent, size_t column = 0);

}  // namespace zel::check
