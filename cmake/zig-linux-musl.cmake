# What the two Linux release builds share (cmake/x86_64-linux-musl.cmake and
# cmake/aarch64-linux-musl.cmake): the pinned Zig 0.11 (cmake/zig) as the
# compilers, for ZEL_MUSL_TARGET, which each of them sets first. The
# programs come out fully static over musl (MIT), LLVM's libc++ and
# libc++abi, libunwind and compiler-rt (Apache-2.0 with the LLVM
# exception): nothing in them is LGPL, and nothing is loaded at start-up.
# Zig compiles those libraries for the target once and keeps them in its
# global cache (~/.cache/zig, or ZIG_GLOBAL_CACHE_DIR), shared by every
# build, stage and clone on the machine; ccache (the presets' launcher) keeps
# the project's own objects likewise.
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
