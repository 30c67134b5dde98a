// The version line that strings(1) and what(1) find in the zel-hook binary.
// Nothing reads it at run time: it adds bytes to the file and no work to a
// run, and the command line stays as it is.
#include "hook/version.h"

namespace {

// `used` keeps it from the compiler, which would drop an unread constant;
// on ELF, `retain` keeps its section from the linker, which drops the
// sections nothing refers to (lld, as Zig links the release programs).
#if defined(__ELF__)
[[gnu::used, gnu::retain]] constexpr char whatLine[] = "@(#)zel-hook " ZEL_VERSION;
#else
[[gnu::used]] constexpr char whatLine[] = "@(#)zel-hook " ZEL_VERSION;
#endif

}  // namespace
