#include "doctor/record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hook/io/io.h"
#include "hook/platform/user.h"
#include "hook/spool/spool.h"

namespace zel::doctor {

namespace {

// Returns what refuses the open file whose status is `status`, or appended
// when it may be written.
RecordOutcome recordRefusal(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    return RecordOutcome::notRegular;
  }
  if (status.st_uid != effectiveUserId()) {
    return RecordOutcome::foreignOwner;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return RecordOutcome::writableByOthers;
  }
  // Another name of the same file may stand where someone else chose, for
  // a file of the user's that the record would then grow.
  if (status.st_nlink != 1) {
    return RecordOutcome::hardLinked;
  }
  return RecordOutcome::appended;
}

}  // namespace

RecordOutcome appendRecord(std::string_view path, std::string_view bytes) {
  const std::string terminated(path);
  // O_NOFOLLOW: a link at the path fails with ELOOP instead of leading the
  // record elsewhere. O_NONBLOCK: a FIFO without a reader fails at once.
  const int descriptor =
      open(terminated.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
           0600);
  if (descriptor < 0) {
    return errno == ELOOP ? RecordOutcome::symbolicLink : RecordOutcome::failed;
  }
  struct stat status {};
  RecordOutcome outcome = RecordOutcome::failed;
  if (fstat(descriptor, &status) == 0) {
    outcome = recordRefusal(status);
  }
  if (outcome == RecordOutcome::appended && !writeFully(descriptor, bytes)) {
    outcome = RecordOutcome::failed;
  }
  close(descriptor);
  return outcome;
}

}  // namespace zel::doctor
