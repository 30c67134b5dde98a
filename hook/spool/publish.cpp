#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "hook/io/io.h"
#include "hook/platform/open_flags.h"
#include "hook/platform/random.h"
#include "hook/platform/signals.h"
#include "hook/platform/sync.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"

namespace zel {

std::optional<std::string> temporaryName() {
  const std::optional<std::string> hex = randomHex(4);
  if (!hex) {
    return std::nullopt;
  }
  return names::temporaryFile(static_cast<long long>(getpid()), *hex);
}

WriteOutcome publish(std::string_view data, std::string_view directory, std::string_view name,
                     bool exclusive) {
  return publishPieces(std::span(&data, 1), directory, name, exclusive);
}

namespace {

// Creates `temporary`, writes `pieces` into it, syncs it and gives it the
// name `final`; on every path that does not end in a name the temporary file
// is removed again.
WriteOutcome publishThrough(std::span<const std::string_view> pieces, const std::string& temporary,
                            const std::string& final, bool exclusive) {
  const int descriptor = open(temporary.c_str(), publishOpenFlags, 0600);
  if (descriptor < 0) {
    return WriteOutcome::failed;
  }
  bool written = true;
  for (const std::string_view piece : pieces) {
    written = written && writeFully(descriptor, piece);
  }
  const bool synced = written && syncBeforeNaming(descriptor);
  close(descriptor);
  if (!synced) {
    unlink(temporary.c_str());
    return WriteOutcome::failed;
  }

  if (exclusive) {
    // link never replaces an existing entry: the name is claimed only if free.
    const int linked = link(temporary.c_str(), final.c_str());
    const int error = errno;
    unlink(temporary.c_str());
    if (linked == 0) {
      return WriteOutcome::written;
    }
    return error == EEXIST ? WriteOutcome::exists : WriteOutcome::failed;
  }
  if (rename(temporary.c_str(), final.c_str()) != 0) {
    unlink(temporary.c_str());
    return WriteOutcome::failed;
  }
  return WriteOutcome::written;
}

}  // namespace

WriteOutcome publishPieces(std::span<const std::string_view> pieces, std::string_view directory,
                           std::string_view name, bool exclusive) {
  const std::optional<std::string> temporaryFile = temporaryName();
  if (!temporaryFile) {
    return WriteOutcome::failed;
  }
  // Both paths are built before anything is created, so that no allocation
  // stands between the temporary file's creation and its final name.
  std::string temporary(directory);
  temporary += '/';
  temporary += *temporaryFile;
  std::string final(directory);
  final += '/';
  final += name;

  // A signal that asks the program to end waits until the temporary file has
  // its final name or is gone, so the publication is whole or absent and no
  // temporary file is stranded. Then it ends the process, quietly.
  const EndingSignalsBlocked blocked;
  return publishThrough(pieces, temporary, final, exclusive);
}

}  // namespace zel
