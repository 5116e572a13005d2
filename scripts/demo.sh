#!/usr/bin/env bash
# The first command for a new user: installs only what the library and alg
# need, builds only alg (quietly; the logs stay in build-demo/ and a failure
# shows them), then runs `alg demo` on simulated sessions.  Arguments go to
# `alg demo` (e.g. --seed 7).  scripts/test.sh installs and builds the rest.
# alg live (LSL/OSC streaming, which builds the vendored liblsl) is left out
# here to stay quick; scripts/test.sh builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-demo
mkdir -p "$dir"

# step WHAT LOG COMMAND...: runs a command with its output in LOG.
step() {
  local what=$1 log=$2
  shift 2
  echo "demo: $what (log: $log)" >&2
  if ! "$@" > "$log" 2>&1; then
    cat "$log" >&2
    echo "demo: $what failed; the log above is kept in $log" >&2
    exit 1
  fi
}

step "checking the build packages" "$dir/setup.log" bash scripts/setup.sh
step "configuring" "$dir/configure.log" \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DALG_BUILD_TESTS=OFF -DALG_BUILD_BENCH=OFF \
  -DALG_BUILD_LIVE=OFF
step "building alg" "$dir/build.log" cmake --build "$dir" --target alg
echo "demo: running $dir/cli/alg demo" >&2
echo >&2
exec "$dir/cli/alg" demo "$@"
