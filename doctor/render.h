// The report as text, one finding a line, or as one JSON object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doctor/findings.h"
#include "hook/process.h"

namespace zel::doctor {

// What a record adds to the report: how the doctor was run in the hook's
// place.
struct RecordContext {
  Arguments arguments;                        // The doctor's arguments after its path.
  std::optional<std::string_view> attention;  // ZEL_ATTENTION_FILE; absent when unset.
  std::string time;                           // When, in UTC, as 2026-01-05T10:00:00Z.
  long process = 0;                           // The doctor's process id.
};

// Returns `report` as text: the summary on the first line, then one line a
// finding, its level first, then its code, message and what to do. With
// `colour`, the level is coloured with terminal escapes. Text is shown as
// printable shows it.
std::string renderText(const Report& report, bool colour);

// Returns the text of a record: a header line with the time and process,
// the arguments and ZEL_ATTENTION_FILE, then renderText without colour.
std::string renderRecordText(const Report& report, const RecordContext& record);

// Returns `report` as one JSON object and a line feed, with `record`'s facts
// when given. Every string is valid UTF-8: text that is not shows U+FFFD
// for each invalid byte, and its exact bytes follow in hexadecimal under the
// same key with "_hex" appended.
std::string renderJson(const Report& report, const RecordContext* record);

}  // namespace zel::doctor
