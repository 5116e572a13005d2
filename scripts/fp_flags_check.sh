#!/usr/bin/env bash
# Builds the library without the project's floating-point flags
# (-ffp-contract=off -fno-fast-math left out, ALG_PROJECT_FP_FLAGS=OFF), as a
# host build system that compiles the sources with its own flags would, and
# checks the digests: the contract stated in the sources
# (src/common/fp_contract.h) must keep every bit on its own.  Only the
# library and the digest driver are built per variant.
#   scripts/fp_flags_check.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
digests=tests/fixtures/bitexact_digests.txt
root=build-fpflags
fail=0

# variant NAME BUILD_TYPE COMPILER CXXFLAGS [TOOLCHAIN-OPTIONS...]
variant() {
  local name=$1 type=$2 cxx=$3 flags=$4
  shift 4
  local dir=$root/$name
  local cc=gcc
  [ "$cxx" = clang++ ] && cc=clang
  local start=$SECONDS
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DALG_PROJECT_FP_FLAGS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DALG_BUILD_BENCH=OFF -DALG_BUILD_CLI=OFF \
    -DALG_BUILD_PYTHON=OFF "$@" > "$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
  cmake --build "$dir" -j "$jobs" --target alg_bitexact >> "$dir.log" 2>&1 || { tail -n 30 "$dir.log"; return 1; }
  local run=()
  case "$name" in
    aarch64-*) run=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
  esac
  # No fused multiply-add in the library outside its log10, which writes its
  # fused operations as std::fma on purpose (x86-64 mnemonics vfmadd/vfmsub/
  # vfnmadd/vfnmsub/vfmaddsub..., aarch64 fmadd/fmsub/fnmadd/fnmsub/fmla/fmls).
  local objdump=objdump
  case "$name" in aarch64-*) objdump=aarch64-linux-gnu-objdump ;; esac
  local fused
  fused=$($objdump -dC "$dir/libalg_algorithm.so" | awk '
    /^[0-9a-f]+ <.*>:$/ { fn = $0 }
    /\t(vf(n)?m(add|sub)|vfmaddsub|vfmsubadd|f(n)?m(add|sub)|fml[as])/ { if (fn !~ /alg::log10/) n++ }
    END { print n + 0 }')
  if [ "$fused" != 0 ]; then
    echo "-- $name ($cxx $type $flags): $fused FUSED MULTIPLY-ADD INSTRUCTIONS in the library" >&2
    fail=1
  fi
  if "${run[@]}" "$dir/tests/bitexact/alg_bitexact" --cur "$dir/libalg_algorithm.so" --digests "$digests" \
      > "$dir.digests" 2>&1; then
    echo "-- $name ($cxx $type $flags): 8/8 digests ($((SECONDS - start)) s)"
  else
    echo "-- $name ($cxx $type $flags): DIGESTS DIFFER" >&2
    cat "$dir.digests" >&2
    fail=1
  fi
}

mkdir -p "$root"
variant gcc-O3 Release g++ ""
variant gcc-Os MinSizeRel g++ ""
variant clang-O3 Release clang++ ""
variant clang-Os MinSizeRel clang++ ""
# x86-64-v3 has FMA: the contraction the pragmas forbid would happen here.
if grep -qw fma /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo; then
  variant gcc-O3-v3 Release g++ "-march=x86-64-v3"
  variant clang-O3-v3 Release clang++ "-march=x86-64-v3"
else
  echo "-- x86-64-v3 variants skipped: this processor has no FMA/AVX2 to run them"
fi
# aarch64 always has FMA.
variant aarch64-gcc-O3 Release g++ "" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
variant aarch64-clang-Os MinSizeRel clang++ "" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
  -DALG_CROSS_CLANG=ON
exit $fail
