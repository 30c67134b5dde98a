#include "hook/spool/names.h"
#include "hook/spool/spool.h"
#include "hook/spool/way.h"

namespace zel {

namespace {

// Returns the lookup with the candidate formed from ZEL_ATTENTION_FILE, or
// refused as unset or empty.
SpoolLookup formCandidate(const Environment& environment) {
  SpoolLookup lookup;
  const auto found = environment.find(std::string_view("ZEL_ATTENTION_FILE"));
  if (found == environment.end()) {
    lookup.refusal = SpoolRefusal::unset;
    return lookup;
  }
  if (found->second.empty()) {
    lookup.refusal = SpoolRefusal::empty;
    return lookup;
  }
  lookup.candidate = names::spoolForAttention(found->second);
  return lookup;
}

}  // namespace

SpoolLookup lookUpSpool(const Environment& environment) {
  SpoolLookup lookup = formCandidate(environment);
  if (lookup.refusal != SpoolRefusal::none) {
    return lookup;
  }
  // The directory receives the user's payloads and its responses decide
  // what the agent may run: one that anybody else could replace, itself or
  // through a directory above it, is no spool at all.
  return walkToSpool(std::move(lookup));
}

SpoolLookup openSpool(const Environment& environment) {
  SpoolLookup lookup = formCandidate(environment);
  if (lookup.refusal != SpoolRefusal::none) {
    return lookup;
  }
  return walkToSpool(std::move(lookup), true);
}

std::vector<SpoolLookup> lookUpSpoolEveryRefusal(const Environment& environment) {
  SpoolLookup lookup = formCandidate(environment);
  if (lookup.refusal != SpoolRefusal::none) {
    return {std::move(lookup)};
  }
  return walkToSpoolEveryRefusal(lookup);
}

std::optional<std::string> spoolDirectory(const Environment& environment) {
  SpoolLookup lookup = lookUpSpool(environment);
  if (lookup.refusal != SpoolRefusal::none) {
    return std::nullopt;
  }
  return std::move(lookup.candidate);
}

}  // namespace zel
