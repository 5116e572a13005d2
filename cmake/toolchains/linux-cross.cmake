# Shared part of the Linux cross toolchains (aarch64-linux-gnu.cmake,
# armhf-linux-gnueabihf.cmake): Debian's cross compilers and sysroot under
# /usr/${ALG_CROSS_TRIPLE}, GCC by default, clang with ALG_CROSS_CLANG=ON.
# The tests' emulator is qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so
# ctest runs the cross-built tests as it runs native ones.
set(ALG_CROSS_CLANG OFF CACHE BOOL "Cross-compile with clang instead of GCC")
if(ALG_CROSS_CLANG)
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${ALG_CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${ALG_CROSS_TRIPLE})
  # clang finds Debian's cross GCC installation (crt files, libstdc++) by
  # the triple; the GNU linker of the cross binutils links.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=/usr/bin/${ALG_CROSS_TRIPLE}-ld")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=/usr/bin/${ALG_CROSS_TRIPLE}-ld")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=/usr/bin/${ALG_CROSS_TRIPLE}-ld")
else()
  set(CMAKE_C_COMPILER ${ALG_CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${ALG_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ALG_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR};-L;/usr/${ALG_CROSS_TRIPLE})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv7l")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/${ALG_CROSS_TRIPLE})
endif()
