#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "hook/io/io.h"
#include "hook/platform/open_flags.h"
#include "hook/platform/random.h"
#include "hook/platform/signals.h"
#include "hook/platform/sync.h"
#include "hook/spool/spool.h"

namespace zel {

std::optional<std::string> randomHex(int64_t bytes) {
  std::string text;
  if (bytes <= 0) {
    return text;
  }
  std::string raw(static_cast<size_t>(bytes), '\0');
  if (!secureRandomBytes(raw.data(), raw.size())) {
    return std::nullopt;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  text.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::optional<std::string> temporaryName() {
  const std::optional<std::string> suffix = randomHex(4);
  if (!suffix) {
    return std::nullopt;
  }
  char pid[24];
  const auto end = std::to_chars(pid, pid + sizeof pid, static_cast<long>(getpid())).ptr;
  std::string name(temporaryNamePrefix);
  name.append(pid, end);
  name += '-';
  name += *suffix;
  name += temporaryNameSuffix;
  return name;
}

bool isTemporaryName(std::string_view name) {
  return name.starts_with(temporaryNamePrefix) && name.ends_with(temporaryNameSuffix);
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
