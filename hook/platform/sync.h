// Forcing a file's bytes towards stable storage before it gets its name.
#pragma once

namespace zel {

// Syncs the file open at `descriptor` so that its data is on stable storage,
// or at least ordered before any later change to the file system (such as
// the rename or link that names it), before this returns. Returns false when
// the system reports a failure.
bool syncBeforeNaming(int descriptor);

}  // namespace zel
