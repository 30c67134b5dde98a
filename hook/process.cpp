/*
 * Turns argc, argv and envp into the string_view forms of process.h. The views point into the
 * process's own argument and environment strings, so no text is copied.
 */
#include "hook/process.h"

namespace zel {

Arguments argumentsFrom(int argc, char** argv) {
  Arguments arguments;
  // When argc is 0 or 1 there is nothing to take, and the guard keeps argc - 1 from turning
  // negative before the size_t cast.
  if (argc > 1) {
    arguments.reserve(static_cast<size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) {
      arguments.emplace_back(argv[i]);
    }
  }
  return arguments;
}

Verb verbOf(const Arguments& arguments) {
  if (arguments.empty()) {
    return Verb::none;
  }
  if (arguments[0] == eventVerb) {
    return Verb::event;
  }
  return arguments[0] == permissionVerb ? Verb::permission : Verb::none;
}

Environment environmentFrom(char** envp) {
  Environment environment;
  // A null envp yields an empty map instead of being dereferenced.
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    // The text splits at the first '=', so "A=B=C" gives name A and value "B=C". std::map::emplace
    // leaves an existing key untouched, which is why a repeated name keeps its first value.
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

}  // namespace zel
