# The 64-bit Arm Linux release build: static, on musl and LLVM's libc++,
# made with the pinned Zig (cmake/zig-linux-musl.cmake says what it holds)
# and run here under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEL_MUSL_TARGET aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-musl.cmake)

# zel-hook ships for macOS on arm64, whose ABI makes char signed; Linux on
# arm64 makes it unsigned. The build takes the macOS target's char, so that
# the Arm programs tested and shipped here behave as the macOS one does.
set(CMAKE_C_FLAGS_INIT -fsigned-char)
set(CMAKE_CXX_FLAGS_INIT -fsigned-char)

# CTest, gtest_discover_tests and the whole-program tests run every arm64
# program through qemu-user, so that no binfmt_misc registration is needed.
# Every program is fully static: qemu needs no library path.
find_program(ZEL_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU_AARCH64})
# The tests run under the emulator, where their own code, unoptimised, ran
# half again as long: it keeps the build's flags.
set(ZEL_OPTIMISED_TESTS ON)
