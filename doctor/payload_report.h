// What the hook would do with a verb and a payload: the same decisions the
// hook makes, taken from the functions it calls, as findings.
#pragma once

#include <optional>
#include <string>

#include "doctor/findings.h"
#include "hook/process.h"
#include "hook/spool/presence.h"

namespace zel::doctor {

// The payload as the doctor read it from standard input.
struct PayloadInput {
  enum class State {
    notRead,     // Standard input is a terminal: nothing was read.
    read,        // `bytes` holds all of it.
    unreadable,  // A read failed, or it held more than the doctor reads.
  };
  State state = State::notRead;
  std::string bytes;
};

// What the hook would find in the spool, for the payload's decisions.
struct SpoolState {
  std::optional<std::string> directory;      // The usable spool; absent when there is none.
  bool overQuota = false;                    // Whether a new item would be dropped.
  Presence presence = Presence::undeclared;  // What the hook's look at the presence file finds.
};

// Adds to `report` what the hook would do when run with `arguments` (the
// verb first, then what follows it, as the hook gets them) on `input`, with
// `spool`: the payload's size, the event file or the triage, the request
// id, the request name, a waiting response and the wait. Sets
// report.relays (absent without a verb or without a payload) and
// report.summary. Looks at the spool's entries; changes nothing.
void reportPayload(const Arguments& arguments, const PayloadInput& input, const SpoolState& spool,
                   Report& report);

}  // namespace zel::doctor
