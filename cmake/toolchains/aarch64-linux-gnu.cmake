# Cross-compiling for 64-bit Arm Linux with clang 14 against Debian's cross
# packages (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross, binutils-aarch64-linux-gnu). Compiled libraries:
# zlib, liblzma, SQLite and OpenSSL from the prefix that
# scripts/install-cross-deps.sh fills, GoogleTest built from its sources
# (preset `aarch64`). Executables built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})
# clang finds the cross libc, libstdc++ and GCC runtime by the triple in
# /usr/${triple} and /usr/lib/gcc-cross; GNU ld from the cross binutils links.
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
# Atomic operations inline, as load/store-exclusive loops that every Armv8-A
# core runs. By default clang calls the support library's helpers, which pick
# the LSE instructions at load time from a static constructor: the module
# would get an initialisation routine, and its counters' updates calls.
set(CMAKE_C_FLAGS_INIT -mno-outline-atomics)
set(CMAKE_CXX_FLAGS_INIT -mno-outline-atomics)

# Libraries are looked up for the target only: the cross prefix and the
# arm64 libraries. Programs (python, qemu) and header-only packages (CLI11,
# nlohmann_json) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} /usr/local/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# CTest, test discovery and add_test run the target's programs through this.
find_program(VORN_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORN_QEMU_AARCH64} -L /usr/${triple})
