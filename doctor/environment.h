// The environment and the way to the spool: what lookUpSpool decided, as
// findings with what to do.
#pragma once

#include "doctor/findings.h"
#include "hook/process.h"
#include "hook/spool/spool.h"

#include <vector>

namespace zel::doctor {

// Adds to `report` the findings about ZEL_ATTENTION_FILE in `environment`
// and about `lookup`, the spool lookup made with it: when refused, every
// refusal on the way (lookUpSpoolEveryRefusal), each with the entry it is
// about and the mend; when the walk accepts the spool, whether the kernel
// would let the hook create its files there (an access check with the
// effective ids and the length of the paths), or the usable spool. Sets
// report.spool and report.spoolUsable. Reads the working directory and a
// refused spool link's target for the messages; changes nothing.
void reportEnvironment(const Environment& environment, const SpoolLookup& lookup, Report& report);

}  // namespace zel::doctor
