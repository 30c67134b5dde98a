#include "hook/platform/user.h"

#include <errno.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace zel {

uid_t effectiveUserId() {
#if defined(__linux__)
  // The kernel hands every new program its effective user id in the
  // auxiliary vector: reading it there costs no system call. An entry that
  // is missing (errno ENOENT) falls back to asking the kernel.
  errno = 0;
  const unsigned long fromStart = getauxval(AT_EUID);
  if (errno == 0) {
    return static_cast<uid_t>(fromStart);
  }
#endif
  return geteuid();
}

}  // namespace zel
