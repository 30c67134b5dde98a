// The walk to the spool, for lookUpSpool and lookUpSpoolEveryRefusal.
#pragma once

#include <vector>

#include "hook/spool/spool.h"

namespace zel {

// Walks to `lookup.candidate` as lookUpSpool describes and returns `lookup`
// with its refusal (SpoolRefusal::none when the spool is usable) and the
// entry it is about; with `keepDescriptor`, a usable spool's descriptor too.
SpoolLookup walkToSpool(SpoolLookup lookup, bool keepDescriptor = false);

// Walks to `lookup.candidate` as walkToSpool does, but goes on past a
// directory or mount on the way that is refused, as if it were accepted.
// Returns every refusal met, in the order of the walk; empty when the spool
// is usable. The walk ends at an entry it cannot go through (missing, not a
// directory, an unreadable link, too many links).
std::vector<SpoolLookup> walkToSpoolEveryRefusal(const SpoolLookup& lookup);

}  // namespace zel
