#!/usr/bin/env bash
# Sets up, builds and runs the demo on a bundled synthetic session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build
if [ -x build/cli/alg ]; then
  exec build/cli/alg demo "$@"
else
  exec build/examples/frames_demo
fi
