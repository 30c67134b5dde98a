#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hook/io/io.h"
#include "hook/platform/open_flags.h"
#include "hook/spool/spool.h"

namespace zel {

namespace {

// Reads the file open at `descriptor`, or refuses it, as
// readFileCappedWithReason says; closes the descriptor. A negative
// descriptor is the failed open's, with errno.
CappedRead readOpened(int descriptor, int64_t cap) {
  if (descriptor < 0) {
    // O_NOFOLLOW refuses a link at the last component with ELOOP.
    return {std::nullopt, errno == ELOOP ? FileRefusal::symbolicLink : FileRefusal::missing, errno};
  }
  struct stat status {};
  CappedRead read;
  if (fstat(descriptor, &status) != 0) {
    read.refusal = FileRefusal::unreadable;
    read.error = errno;
  } else {
    // Another user's file is the same as no file: its bytes would speak for
    // the user (a response decides what the agent may run).
    read.refusal = fileRefusal(status);
  }
  if (read.refusal == FileRefusal::none) {
    read.content = readAllCapped(descriptor, cap);
    if (!read.content) {
      read.error = errno;
      read.refusal = status.st_size > cap ? FileRefusal::overCap : FileRefusal::unreadable;
    }
  }
  close(descriptor);
  return read;
}

}  // namespace

CappedRead readFileCappedWithReason(std::string_view path, int64_t cap) {
  const std::string terminated(path);
  // O_NONBLOCK keeps an open of a FIFO without a writer from hanging; the
  // type test then refuses it along with every other non-regular file.
  return readOpened(openat(AT_FDCWD, terminated.c_str(), readOpenFlags), cap);
}

CappedRead readFileCappedWithReason(int directory, std::string_view name, int64_t cap) {
  const std::string terminated(name);
  return readOpened(openat(directory, terminated.c_str(), readOpenFlags), cap);
}

std::optional<std::string> readFileCapped(std::string_view path, int64_t cap) {
  return std::move(readFileCappedWithReason(path, cap).content);
}

std::optional<std::string> readFileCapped(int directory, std::string_view name, int64_t cap) {
  return std::move(readFileCappedWithReason(directory, name, cap).content);
}

}  // namespace zel
