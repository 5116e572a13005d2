#!/usr/bin/env bash
# Line and branch coverage of the library (src/) and the tool (cli/): from
# the test suite, from the fuzz corpora under fuzz/corpus/ (each target runs
# over its corpus once), and from both.  Builds with clang source-based
# coverage (-fprofile-instr-generate -fcoverage-mapping) in build-cov/ and
# reports with llvm-cov; the per-file report of the combined run is left in
# build-cov/coverage.txt.
#
#   bash scripts/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --full
build=build-cov
flags="-fprofile-instr-generate -fcoverage-mapping"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DALG_BUILD_FUZZ=ON -DALG_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" "-DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate" > /dev/null
cmake --build "$build" -j "$(nproc)" > /dev/null

profiles="$PWD/$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles/suite" "$profiles/fuzz"

echo "== test suite" >&2
# Each process writes its own profile (%p), for the library and each binary (%m).
# The log10 proof's 10^9 arguments take a quarter of an hour under the
# counters; 10^7 reach the same lines.
if ! ALG_LOG10_ARGUMENTS=10000000 LLVM_PROFILE_FILE="$profiles/suite/%p-%m.profraw" ctest --test-dir "$build" -j "$(nproc)" \
     --output-on-failure > "$build/ctest.log" 2>&1; then
  grep -E 'tests passed|FAILED|Failed' "$build/ctest.log" | tail -n 20 >&2
  echo "coverage: some tests failed (see $build/ctest.log); the figures include what ran" >&2
fi

echo "== fuzz corpora" >&2
targets=()
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  targets+=("$target")
  [ -d "fuzz/corpus/$name" ] || continue
  LLVM_PROFILE_FILE="$profiles/fuzz/$name-%p-%m.profraw" "$target" -runs=0 "fuzz/corpus/$name" > /dev/null 2>&1
done

merge() {  # merge OUT DIR...
  local out=$1
  shift
  find "$@" -name '*.profraw' -print0 | xargs -0 llvm-profdata merge -sparse -o "$out"
}
merge "$profiles/suite.profdata" "$profiles/suite"
merge "$profiles/fuzz.profdata" "$profiles/fuzz"
merge "$profiles/all.profdata" "$profiles/suite" "$profiles/fuzz"

objects=("$build/libalg_algorithm.so" -object "$build/cli/alg")
for t in "${targets[@]}"; do objects+=(-object "$t"); done

# The TOTAL row of llvm-cov report over one directory.  Its fields: regions,
# missed, cover; functions, missed, executed; lines, missed, cover;
# branches, missed, cover.
totals() {  # totals PROFDATA DIR
  llvm-cov report "${objects[@]}" -instr-profile="$1" "$PWD/$2" 2>/dev/null | awk '
    /^TOTAL/ { printf "%6d of %5d lines %8s   %5d of %5d branches %8s\n", $8 - $9, $8, $10, $11 - $12, $11, $13 }'
}
echo
printf '%-8s %-5s %s\n' from dir "covered"
for run in suite fuzz all; do
  for dir in src cli; do
    printf '%-8s %-5s %s\n' "$run" "$dir" "$(totals "$profiles/$run.profdata" "$dir")"
  done
done
llvm-cov report "${objects[@]}" -instr-profile="$profiles/all.profdata" "$PWD/src" "$PWD/cli" > "$build/coverage.txt" 2>/dev/null
echo "per-file report: $build/coverage.txt" >&2
