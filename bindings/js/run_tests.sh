#!/bin/sh
# Runs the JavaScript module's tests (CTest: bindings.js and bindings.js_demo)
# against the WebAssembly build in DIST, or reports them skipped when that
# build or the tools are missing.
#   run_tests.sh node|demo DIST FIXTURES ALG PYTHON
mode=$1 dist=$2 fixtures=$3 alg=$4 python=$5
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$dist/alg_algorithm.mjs" ]; then
  echo "skipped: no WebAssembly build in $dist (scripts/test.sh makes one; see bindings/js/README.md)"
  exit 77
fi
if ! command -v node > /dev/null; then
  echo "skipped: node not found (Debian: apt-get install nodejs)"
  exit 77
fi
case $mode in
  node)
    ALG_JS_MODULE="$dist/alg_algorithm.mjs" ALG_FIXTURES="$fixtures" ALG_CLI="$alg" ALG_JS_DIST="$dist" \
      exec node --no-experimental-fetch --test "$here/test/"
    ;;
  demo)
    if [ ! -x /usr/bin/chromium ]; then
      echo "skipped: /usr/bin/chromium not found (Debian: apt-get install chromium)"
      exit 77
    fi
    exec "$python" "$here/demo/test_demo.py" "$dist" "$alg"
    ;;
esac
echo "usage: run_tests.sh node|demo DIST FIXTURES ALG PYTHON" >&2
exit 2
