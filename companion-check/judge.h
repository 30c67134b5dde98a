// From what a run saw to a verdict on each check.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "companion-check/checks.h"

namespace zel::check {

// Returns a result for every check in the catalogue, in its order, judged
// from `seen`, for a companion that runs as `user` with grace `grace`. A
// check whose trial did not happen is not judged, with the reason.
std::vector<Result> judge(const Observations& seen, double grace, uid_t user);

// Returns, one line each, the trials of `results` that did not happen and
// why, and the requests that were never published, so that a pass is never
// read as more than what was tried.
std::vector<std::string> trialsNotDone(const Observations& seen,
                                       const std::vector<Result>& results);

}  // namespace zel::check
