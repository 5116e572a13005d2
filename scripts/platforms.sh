#!/usr/bin/env bash
# The library on other compilers, standard libraries and processors, each
# leg building only what it runs (called by scripts/test.sh; runs alone too):
#   libcxx    the suite built with clang and libc++
#   aarch64   GCC and clang cross builds, the suite and the digests under
#             qemu-aarch64
#   armhf     the digests, the engine tests, the self-check, the log10
#             table and the paged event search (32-bit sizes and file
#             offsets) under qemu-arm
#   wasm      the log10 table and the digests under node (Emscripten)
#   fpflags   the library without the project's floating-point flags
#             (scripts/fp_flags_check.sh)
#   nofma     x86-64 with glibc's code for processors without FMA/AVX2
#   plain     the whole library in portable C++ (ALG_PLAIN_ONLY), the digests
# The plain kernel set (ALG_ISA=scalar) runs through the digests in the
# normal suite too (bitexact.digests_scalar).
#   scripts/platforms.sh [LEG...]      (default: every leg)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ALG_JOBS:-$(nproc)}
legs=("$@")
[ ${#legs[@]} -eq 0 ] && legs=(libcxx aarch64 armhf wasm fpflags nofma plain)
digests=tests/fixtures/bitexact_digests.txt
common=(-G Ninja -DALG_BUILD_BENCH=OFF -DALG_BUILD_CLI=OFF -DALG_BUILD_PYTHON=OFF)

leg_libcxx() {
  # The tool is left out: libc++ 14 has no floating-point std::from_chars.
  CC=clang CXX=clang++ cmake -S . -B build-libcxx "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DALG_GTEST_FROM_SOURCE=ON > /dev/null
  cmake --build build-libcxx -j "$jobs"
  # The log10 proof against glibc (label glibc_fma) ran in the normal build.
  ctest --test-dir build-libcxx --output-on-failure -j "$jobs" -LE glibc_fma
}

leg_aarch64() {
  local clang
  for clang in OFF ON; do
    local dir=build-aarch64
    [ $clang = ON ] && dir=build-aarch64-clang
    echo "-- aarch64, clang $clang"
    cmake -S . -B $dir "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DALG_CROSS_CLANG=$clang > /dev/null
    cmake --build $dir -j "$jobs"
    # ctest runs every test under qemu-aarch64 (the toolchain's emulator).
    ctest --test-dir $dir --output-on-failure -j "$jobs"
  done
}

leg_armhf() {
  cmake -S . -B build-armhf "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf-linux-gnueabihf.cmake > /dev/null
  cmake --build build-armhf -j "$jobs" --target alg_bitexact engine_test engine_threads_test self_check_test log10_test \
    events_paged_test
  local run=(qemu-arm -L /usr/arm-linux-gnueabihf)
  "${run[@]}" build-armhf/tests/elementary/log10_test
  "${run[@]}" build-armhf/tests/bitexact/alg_bitexact --cur build-armhf/libalg_algorithm.so --digests $digests
  ALG_ISA=scalar "${run[@]}" build-armhf/tests/self_check_test --gtest_brief=1
  "${run[@]}" build-armhf/tests/engine_test --gtest_brief=1
  "${run[@]}" build-armhf/tests/engine_threads_test --gtest_brief=1
  "${run[@]}" build-armhf/tests/events_paged_test --gtest_brief=1
}

leg_wasm() {
  export NODE_PATH=/usr/share/nodejs
  emcmake cmake -S . -B build-wasm "${common[@]}" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build build-wasm -j "$jobs" --target alg_bitexact log10_test
  node --no-experimental-fetch build-wasm/tests/elementary/log10_test.js
  node --no-experimental-fetch build-wasm/tests/bitexact/alg_bitexact.js --digests $digests
}

leg_fpflags() {
  bash scripts/fp_flags_check.sh "$jobs"
}

leg_nofma() {
  # glibc picks its libm code by the processor's features; the tunable hides
  # FMA and AVX2 from it.  (The library's own probe reads the processor
  # directly; the kernel sets are compared in the normal suite.)
  if ! grep -qw fma /proc/cpuinfo; then
    echo "this processor has no FMA: the normal suite already ran glibc's code without it"
    return 0
  fi
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build build -j "$jobs" --target alg_bitexact self_check_test
  GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA build/tests/bitexact/alg_bitexact \
    --cur build/libalg_algorithm.so --digests $digests
  GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA build/tests/self_check_test --gtest_brief=1
}

leg_plain() {
  cmake -S . -B build-plain "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALG_PLAIN_ONLY=ON > /dev/null
  cmake --build build-plain -j "$jobs" --target alg_bitexact
  build-plain/tests/bitexact/alg_bitexact --cur build-plain/libalg_algorithm.so --digests $digests
}

for leg in "${legs[@]}"; do
  start=$SECONDS
  echo "== platform leg: $leg"
  "leg_$leg"
  echo "== platform leg $leg: $((SECONDS - start)) s"
done
