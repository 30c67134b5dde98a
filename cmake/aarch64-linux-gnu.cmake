# Cross build for 64-bit Arm Linux on a Debian host: Debian's aarch64 cross
# compilers, the arm64 libraries of Debian's multiarch layout
# (/usr/lib/aarch64-linux-gnu) and qemu-user to run what the build makes.
# scripts/setup arm64 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# zel-hook ships for macOS on arm64, whose ABI makes char signed; Linux on
# arm64 makes it unsigned. Give the build the shipped target's char.
set(CMAKE_C_FLAGS_INIT -fsigned-char)
set(CMAKE_CXX_FLAGS_INIT -fsigned-char)

# pkg-config reads the arm64 .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# CTest, gtest_discover_tests and the whole-program tests run every arm64
# program through qemu-user, so that no binfmt_misc registration is needed.
# No -L: the fully static zel-hook needs no library at all, and the test
# programs find the arm64 loader and C library of the multiarch packages at
# /lib/ld-linux-aarch64.so.1 and /lib/aarch64-linux-gnu. Pointing qemu at the
# cross toolchain's own C library instead mixes two builds of glibc, and
# every thread start then hangs.
find_program(ZEL_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU_AARCH64})
