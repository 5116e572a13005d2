#!/usr/bin/env bash
# A longer fuzzing campaign: every fuzz target at once for SECONDS (default
# 600), each with JOBS worker processes (default 1), starting from its
# corpus under fuzz/corpus/<target>/.  New inputs that add coverage are
# merged back into that corpus (libFuzzer -merge=1), so the corpora grow
# from campaign to campaign; commit them.  Prints per target the executions,
# executions per second, coverage (edges and features), the corpus growth
# and any failure; a failure leaves its reproducer in build-fuzz/artifacts/
# (rerun it with: build-fuzz/fuzz/<target>_fuzz FILE) and makes the script
# exit 1.  Uses the same build as the short run of scripts/test.sh.
#
#   bash scripts/fuzz.sh            # ten minutes, one process per target
#   bash scripts/fuzz.sh 3600 2     # an hour, two processes per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-1}
case "$seconds$jobs" in *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [JOBS]" >&2; exit 2 ;; esac
bash scripts/setup.sh --full

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DALG_SANITIZE=ON -DALG_BUILD_FUZZ=ON -DALG_BUILD_TESTS=OFF -DALG_BUILD_BENCH=OFF \
  -DALG_BUILD_CLI=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > /dev/null
cmake --build build-fuzz -j "$(nproc)" > /dev/null

artifacts=build-fuzz/artifacts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"
targets=()
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  targets+=("$name")
  mkdir -p "fuzz/corpus/$name" "$work/$name"
  # New inputs go to a scratch directory; the committed corpus is only read.
  fork=()
  [ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=0)
  ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "${fork[@]}" "$work/$name" "fuzz/corpus/$name" \
    > "$artifacts/$name.campaign.log" 2>&1 &
  echo $! > "$work/$name.pid"
done
echo "fuzzing ${#targets[@]} targets for ${seconds} s, ${jobs} process(es) each"

failed=0
printf '%-10s %12s %9s %7s %8s %15s  %s\n' target executions exec/s edges features corpus result
for name in "${targets[@]}"; do
  status=0
  wait "$(cat "$work/$name.pid")" || status=$?
  log="$artifacts/$name.campaign.log"
  before=$(find "fuzz/corpus/$name" -type f | wc -l)
  # Keep only the new inputs that add coverage to the committed corpus.
  ASAN_OPTIONS=detect_leaks=0 "build-fuzz/fuzz/${name}_fuzz" -merge=1 "fuzz/corpus/$name" "$work/$name" \
    > "$work/$name.merge.log" 2>&1 || true
  after=$(find "fuzz/corpus/$name" -type f | wc -l)
  # The last status line: "#N ... cov: E ft: F ... exec/s: R" (plain mode) or
  # "#N: cov: E ft: F corp: C exec/s R ..." (fork mode).
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<< "$last")
  edges=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<< "$last")
  features=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<< "$last")
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  [ -n "$rate" ] || rate=$(( ${execs:-0} / (seconds > 0 ? seconds : 1) ))
  result=ok
  if [ "$status" -ne 0 ] || grep -qE '^==[0-9]+==ERROR|^SUMMARY: |check failed|deadly signal' "$log"; then
    result="FAILED (see $log; reproducer in $artifacts/$name-*)"
    failed=1
  fi
  printf '%-10s %12s %9s %7s %8s %15s  %s\n' "$name" "${execs:-?}" "$rate" "${edges:-?}" "${features:-?}" \
    "$before -> $after" "$result"
done
[ "$failed" -eq 0 ] || { echo "fuzz campaign found failures" >&2; exit 1; }
echo "corpora under fuzz/corpus/ updated (commit the new files)"
