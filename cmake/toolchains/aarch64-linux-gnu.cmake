# Cross-building for 64-bit ARM Linux (aarch64) with Debian's
# crossbuild-essential-arm64.  Set ALG_CROSS_CLANG=ON to compile with clang
# (--target=aarch64-linux-gnu) against the same sysroot.  Run what it builds
# under qemu-user: qemu-aarch64 -L /usr/aarch64-linux-gnu PROGRAM.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ALG_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
