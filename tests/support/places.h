// Where the tests find the programs this build made and the project's own
// files. The build hands these paths to tests/support/places.cpp alone, so
// that no other test file's object depends on the folder it was built in: a
// build in another clone takes every other test object from ccache.
#pragma once

#include <string>
#include <vector>

namespace zel::testing {

// zel-hook as this build made it.
std::string builtHook();

// zel-hook-doctor as this build made it.
std::string builtDoctor();

// The helper that sets a signal, an alarm or a file-size limit up and then
// runs the program in its place (tests/support/launch.cpp).
std::string builtTestLaunch();

// The emulator that runs this build's programs (qemu-user in a cross build),
// as its command's words; empty in a native build.
std::vector<std::string> programLauncher();

// The sample payloads (tests/payloads).
std::string payloadsDirectory();

// The documents (docs/).
std::string documentsDirectory();

}  // namespace zel::testing
