// The command line and environment as the program hands them on: taken once
// at start-up, then passed as parameters to whatever needs them.
#pragma once

#include <map>
#include <string_view>
#include <vector>

namespace zel {

// Command-line arguments without the program's path; element 0 is the verb.
using Arguments = std::vector<std::string_view>;

// Environment variables, name to value.
using Environment = std::map<std::string_view, std::string_view, std::less<>>;

// The verbs of the command line; anything else does nothing.
inline constexpr std::string_view eventVerb = "event";
inline constexpr std::string_view permissionVerb = "permission";

// What the first argument asks for.
enum class Verb {
  none,        // No argument, or one that is no verb: nothing is done.
  event,       // eventVerb: the payload becomes an event file.
  permission,  // permissionVerb: the payload becomes a request, or passes through.
};

// Returns the verb of `arguments` (their first element, compared exactly).
Verb verbOf(const Arguments& arguments);

// Returns the arguments after the program's path. The views point into
// `argv`, which lives as long as the process.
Arguments argumentsFrom(int argc, char** argv);

// Returns a snapshot of `envp` (NAME=value entries, null-terminated). Entries
// without "=" are skipped; when a name repeats, its first value wins, as
// getenv would answer.
Environment environmentFrom(char** envp);

}  // namespace zel
