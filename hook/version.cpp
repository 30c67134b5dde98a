// The version line that strings(1) and what(1) find in the zel-hook binary.
// Nothing reads it at run time: it adds bytes to the file and no work to a
// run, and the command line stays as it is.
#include "hook/version.h"

namespace {

[[gnu::used]] constexpr char whatLine[] = "@(#)zel-hook " ZEL_VERSION;

}  // namespace
