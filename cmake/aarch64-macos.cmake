# Cross build for macOS 11 and later on 64-bit Arm, from a Linux x86-64 host,
# with Zig 0.11's clang (zig cc / zig c++), which carries the headers of
# macOS 11, 12 and 13 and stubs of their libSystem, and its own Mach-O
# linker. The build compiles and links; nothing here runs what it makes.
# scripts/setup macos installs the toolchain (toolchain/package-lock.json)
# and stages what the tests link for the target in build/macos-arm64-deps;
# the macos-arm64 preset points CMAKE_FIND_ROOT_PATH there.
#
# The macos-arm64 preset compiles through ccache, with paths taken relative
# to the source folder and the compiler known by its --version: a new clone
# on the same machine reuses the objects, as it reuses Zig's own cache of
# libc++ for the target (~/.cache/zig).
#
# Zig's output is checked, never shipped: the release binaries for macOS are
# made with Apple's toolchain (release-darwin-arm64 in .github/workflows).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)

# cmake/zig runs the pinned Zig as each tool by the name it is called by;
# it also gives the compiler its target, aarch64-macos.11.0 (see there).
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig-ar CACHE FILEPATH "Archiver: zig ar")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig-ranlib CACHE FILEPATH "Ranlib: zig ranlib")
# CMake's look at the compilers links nothing, as for the Linux programs
# (cmake/zig-linux-musl.cmake says why): Zig would build libc++ for macOS in
# its debug mode for that alone.
set(CMAKE_C_COMPILER_TARGET aarch64-macos.11.0)
set(CMAKE_CXX_COMPILER_TARGET aarch64-macos.11.0)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No Apple SDK and no -arch: the target Zig is given carries both.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "No SDK: Zig carries the macOS headers")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "No -arch: Zig's target names the CPU")

# Zig's Mach-O linker refuses -x (drop local symbols), which the release
# link passes to Apple's ld together with -S; CMakeLists.txt then passes
# -S alone.
set(ZEL_LINKER_REFUSES_X ON)

# Libraries, headers and packages come only from the staged prefix (the
# preset's CMAKE_FIND_ROOT_PATH), never from the Linux host's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing on this host runs a Mach-O program (no loader or emulator for it),
# yet the test build wants a runner in a cross build: this one refuses, and
# says why, should ctest ever be started on the build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/darwin-cannot-run)

# The test programs are checked for the C functions they take from
# libSystem like every program; unoptimised, Zig's compiler adds the stack
# protector's and other calls that the optimised build does not make, so
# they keep the build's flags here.
set(ZEL_OPTIMISED_TESTS ON)
