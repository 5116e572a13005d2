# Cross-building for 32-bit ARM Linux (armv7, hard float) with Debian's
# crossbuild-essential-armhf.  Set ALG_CROSS_CLANG=ON to compile with clang
# (--target=arm-linux-gnueabihf).  Run what it builds under qemu-user:
# qemu-arm -L /usr/arm-linux-gnueabihf PROGRAM.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ALG_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
