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
  // The directory that holds the record, walked as the spool is: a link on
  // the way that another user placed, or a directory they may change, could
  // lead the record into the user's files under a name they chose.
  const size_t slash = path.rfind('/');
  const std::string directory(slash == std::string_view::npos ? std::string_view(".")
                              : slash == 0                    ? std::string_view("/")
                                                              : path.substr(0, slash));
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") {
    return RecordOutcome::failed;
  }
  const SpoolLookup way = openTrustedDirectory(directory);
  if (way.refusal != SpoolRefusal::none) {
    return RecordOutcome::unsafeWay;
  }
  // O_NOFOLLOW: a link at the name fails with ELOOP instead of leading the
  // record elsewhere. O_NONBLOCK: a FIFO without a reader fails at once.
  const int descriptor =
      openat(way.descriptor, name.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int openError = errno;
  close(way.descriptor);
  if (descriptor < 0) {
    return openError == ELOOP ? RecordOutcome::symbolicLink : RecordOutcome::failed;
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
