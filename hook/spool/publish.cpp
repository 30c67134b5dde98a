#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "hook/io/io.h"
#include "hook/platform/entry.h"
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

WriteOutcome publish(std::string_view data, int directory, std::string_view name, bool exclusive) {
  return publishPieces(std::span(&data, 1), directory, name, exclusive);
}

namespace {

// Creates `temporary` in `directory`, writes `pieces` into it, syncs it and
// gives it the name `final`; on every path that does not end in a name the
// temporary file is removed again.
WriteOutcome publishThrough(std::span<const std::string_view> pieces, int directory,
                            const std::string& temporary, const std::string& final,
                            bool exclusive) {
  const int descriptor = openat(directory, temporary.c_str(), publishOpenFlags, 0600);
  if (descriptor < 0) {
    return WriteOutcome::failed;
  }
  const bool synced = writePiecesFully(descriptor, pieces) && syncBeforeNaming(descriptor);
  close(descriptor);
  if (!synced) {
    unlinkat(directory, temporary.c_str(), 0);
    return WriteOutcome::failed;
  }

  if (exclusive) {
    // link never replaces an existing entry: the name is claimed only if free.
    const int linked = linkat(directory, temporary.c_str(), directory, final.c_str(), 0);
    const int error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    if (linked == 0) {
      return WriteOutcome::written;
    }
    return error == EEXIST ? WriteOutcome::exists : WriteOutcome::failed;
  }
  if (renameat(directory, temporary.c_str(), directory, final.c_str()) != 0) {
    unlinkat(directory, temporary.c_str(), 0);
    return WriteOutcome::failed;
  }
  return WriteOutcome::written;
}

}  // namespace

WriteOutcome publishPieces(std::span<const std::string_view> pieces, int directory,
                           std::string_view name, bool exclusive) {
  const std::optional<std::string> temporary = temporaryName();
  if (!temporary) {
    return WriteOutcome::failed;
  }
  // The final name is built before anything is created, so that no
  // allocation stands between the temporary file's creation and its name.
  const std::string final(name);

  // A signal that asks the program to end waits until the temporary file has
  // its final name or is gone, so the publication is whole or absent and no
  // temporary file is stranded. Then it ends the process, quietly.
  const EndingSignalsBlocked blocked;
  return publishThrough(pieces, directory, *temporary, final, exclusive);
}

WriteOutcome publishPieces(std::span<const std::string_view> pieces, std::string_view directory,
                           std::string_view name, bool exclusive) {
  const std::string path(directory);
  const int opened = openDirectoryPath(path.c_str());
  if (opened < 0) {
    return WriteOutcome::failed;
  }
  const WriteOutcome outcome = publishPieces(pieces, opened, name, exclusive);
  close(opened);
  return outcome;
}

}  // namespace zel
