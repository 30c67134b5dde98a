// The environment and the way to the spool: what lookUpSpool decided, as
// findings with what to do.
#pragma once

#include "doctor/findings.h"
#include "hook/process.h"
#include "hook/spool/spool.h"

namespace zel::doctor {

// Adds to `report` the findings about ZEL_ATTENTION_FILE in `environment`
// and about `lookup`, the spool lookup made with it: a refusal with the
// entry it is about and the mend, or the usable spool. Sets report.spool and
// report.spoolUsable. Reads the working directory and a refused spool
// link's target for the messages; changes nothing.
void reportEnvironment(const Environment& environment, const SpoolLookup& lookup, Report& report);

}  // namespace zel::doctor
