// From what a run saw to a verdict on each check.
#pragma once

#include <sys/types.h>

#include <vector>

#include "companion-check/report.h"
#include "companion-check/session.h"

namespace zel::check {

// Returns a result for every check in the catalogue, in its order, judged
// from `seen`, for a companion that runs as `user` with grace `grace`.
std::vector<Result> judge(const Observations& seen, double grace, uid_t user);

}  // namespace zel::check
