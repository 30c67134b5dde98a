#include "hook/platform/sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace zel {

bool syncBeforeNaming(int descriptor) {
#if defined(F_BARRIERFSYNC)
  // Darwin's fsync hands the data to the drive but neither flushes the
  // drive's cache nor orders later writes after it: after a power loss APFS
  // may keep the new name while the data is lost, a final name holding
  // garbage. A barrier sync orders the data before every later write, the
  // name included, at a fraction of the cost of F_FULLFSYNC. A file system
  // that refuses it gets a plain fsync.
  if (fcntl(descriptor, F_BARRIERFSYNC) == 0) {
    return true;
  }
#endif
  // Elsewhere (Linux among them) fsync returns only once the data, and the
  // drive's cache, are on stable storage.
  return fsync(descriptor) == 0;
}

}  // namespace zel
