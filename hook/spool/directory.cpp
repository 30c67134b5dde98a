#include <sys/stat.h>

#include "hook/platform/unicode.h"
#include "hook/spool/spool.h"

namespace zel {

std::optional<std::string> spoolDirectory(const Environment& environment) {
  const auto found = environment.find(std::string_view("ZEL_ATTENTION_FILE"));
  if (found == environment.end() || found->second.empty()) {
    return std::nullopt;
  }
  std::string_view base = found->second;
  // ".marker" is a suffix only when it ends the value as whole characters: a
  // Prepend character right before the full stop would join with it into
  // one user-perceived character.
  constexpr std::string_view kMarker = ".marker";
  if (base.ends_with(kMarker) && !endsWithPrepend(base.substr(0, base.size() - kMarker.size()))) {
    base.remove_suffix(kMarker.size());
  }
  std::string candidate(base);
  candidate += ".hooks";

  struct stat status {};
  if (lstat(candidate.c_str(), &status) != 0) {
    return std::nullopt;
  }
  if ((status.st_mode & S_IFMT) != S_IFDIR) {
    return std::nullopt;
  }
  // The directory receives the user's payloads and its responses decide
  // what the agent may run: one that another user owns or may write into is
  // no spool at all. Owner and mode come from the status just read.
  if (!trustedSpool(status.st_uid, status.st_mode)) {
    return std::nullopt;
  }
  return candidate;
}

}  // namespace zel
