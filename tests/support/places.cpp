/*
 * Returns paths that the build passes in as macros for this file alone; each function just hands
 * back its macro.
 */
#include "tests/support/places.h"

namespace zel::testing {

std::string builtHook() {
  return ZEL_HOOK_BUILT_BINARY;
}

std::string builtDoctor() {
  return ZEL_HOOK_DOCTOR_BINARY;
}

std::string builtTestLaunch() {
  return ZEL_HOOK_TEST_LAUNCH;
}

std::vector<std::string> programLauncher() {
  return {ZEL_HOOK_LAUNCHER};
}

std::string payloadsDirectory() {
  return ZEL_PAYLOADS_DIR;
}

std::string documentsDirectory() {
  return ZEL_DOCS_DIR;
}

}  // namespace zel::testing
