#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hook/io/io.h"
#include "hook/platform/open_flags.h"
#include "hook/spool/spool.h"

namespace zel {

std::optional<std::string> readFileCapped(std::string_view path, int64_t cap) {
  const std::string terminated(path);
  // O_NONBLOCK keeps an open of a FIFO without a writer from hanging; the
  // type test below then refuses it along with every other non-regular file.
  const int descriptor = open(terminated.c_str(), readOpenFlags);
  if (descriptor < 0) {
    return std::nullopt;
  }
  struct stat status {};
  std::optional<std::string> content;
  // Another user's file is the same as no file: its bytes would speak for
  // the user (a response decides what the agent may run).
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && trustedOwner(status.st_uid)) {
    content = readAllCapped(descriptor, cap);
  }
  close(descriptor);
  return content;
}

}  // namespace zel
