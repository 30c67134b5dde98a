# The x86-64 Linux release build: static, on musl and LLVM's libc++, made
# with the pinned Zig (cmake/zig-linux-musl.cmake says what it holds). The
# host runs what it makes, so this is no cross build to CMake: CTest and the
# tests start every program directly.
set(ZEL_MUSL_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-musl.cmake)
