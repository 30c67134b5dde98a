// The report of a run, in text or JSON.
#pragma once

#include <string>
#include <vector>

#include "companion-check/checks.h"

namespace zel::check {

// The facts the report opens and ends with.
struct Heading {
  std::vector<std::string> command;  // The companion's command line.
  double grace = 5;
  double answerWithin = 4;           // Each request's time to be answered.
  bool inotify = false;              // Changes seen through inotify.
  std::vector<std::string> notDone;  // The trials that did not happen, and why.
};

// Returns the rules of docs/protocol.md section 4 that `results` do not
// judge: no check judges them, none was asked for, or the checks of them
// were not judged or not observed.
std::vector<int> rulesNotJudged(const std::vector<Result>& results);

// Returns the report as text lines of at most 80 columns: a heading, one
// line a check (its verdict, rule and advice), under a failure the rule's
// reason and what was seen, under the others why; then the counts, the
// rules not judged and the trials that did not happen.
std::string renderText(const Heading& heading, const std::vector<Result>& results);

// Returns the report as one JSON object and a line feed.
std::string renderJson(const Heading& heading, const std::vector<Result>& results);

}  // namespace zel::check
