# What the two Linux release builds share (cmake/x86_64-linux-musl.cmake and
# cmake/aarch64-linux-musl.cmake): the pinned Zig 0.11 (cmake/zig) as the
# compilers, for ZEL_MUSL_TARGET, which each of them sets first. The
# programs come out fully static over musl (MIT), LLVM's libc++ and
# libc++abi, libunwind and compiler-rt (Apache-2.0 with the LLVM
# exception): nothing in them is LGPL, and nothing is loaded at start-up.
# Zig compiles those libraries for the target once and keeps them in its
# global cache (~/.cache/zig, or ZIG_GLOBAL_CACHE_DIR), shared by every
# build, stage and clone on the machine; ccache (the presets' launcher) keeps
# the project's own objects likewise. The launcher runs the compiler in the C
# locale: ccache counts the locale's variables as part of a compilation, and
# scripts/release sets LC_ALL where the test stages leave it unset, so
# without it a release found none of the objects the tests had compiled.
#
# Libraries, headers and packages come only from the staged prefix of the
# preset's CMAKE_FIND_ROOT_PATH (GoogleTest, compiled for the target by
# scripts/setup musl), never from the host's /usr, whose archives are
# glibc's.
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-${ZEL_MUSL_TARGET}-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-${ZEL_MUSL_TARGET}-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig-ar CACHE FILEPATH "Archiver: zig ar")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig-ranlib CACHE FILEPATH "Ranlib: zig ranlib")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake's look at the compilers links nothing: the compiler is identified from
# an object file (a compiler with a target is asked with -c) and its checks
# build static libraries. Any program linked while configuring would make Zig
# build musl, libc++ and the rest for the target in its debug mode (their
# mode follows the link's -O), minutes of work that the build itself never
# uses; a link of the build's own, with the release flags, is the first.
set(CMAKE_C_COMPILER_TARGET ${ZEL_MUSL_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ZEL_MUSL_TARGET})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
