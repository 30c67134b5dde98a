// The walk to the spool, for lookUpSpool.
#pragma once

#include "hook/spool/spool.h"

namespace zel {

// Walks to `lookup.candidate` as lookUpSpool describes and returns `lookup`
// with its refusal (SpoolRefusal::none when the spool is usable) and the
// entry it is about.
SpoolLookup walkToSpool(SpoolLookup lookup);

}  // namespace zel
