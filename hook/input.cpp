/*
 * Reads all of standard input in one call, capped by inputCap, through readAllCapped.
 */
#include "hook/input.h"

#include <unistd.h>

#include "hook/spool/spool.h"

namespace zel {

std::optional<std::string> readStandardInput() {
  return readAllCapped(STDIN_FILENO, inputCap);
}

}  // namespace zel
