#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing).
#   setup.sh          what the library and the alg tool need to build
#   setup.sh --full   also the test, benchmark, fuzzing and reference tools
set -euo pipefail
# The library and alg: a C++17 compiler, CMake/Ninja, SIMDe (the portable
# 128-bit operations), CLI11, JSON, EDFlib, BioSig for the EDF files beyond
# EDFlib's limits, and liblo for the OSC output of alg live (LSL comes
# vendored in third_party/liblsl, with a patch applied by patch).
packages=(
  build-essential patch cmake ninja-build pkg-config libsimde-dev
  libcli11-dev nlohmann-json3-dev libedf-dev libbiosig-dev liblo-dev
)
# Tests, benchmarks, fuzzing and the NumPy/SciPy references.
full=(
  binutils time
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-numpy python3-scipy python3-mpmath
  clang libclang-rt-14-dev valgrind
  # tests of the alg session report: a headless browser and a PNG reader
  chromium python3-pil
)
# Python package (python/): the pybind11 extension, its tests and the
# MNE / Dask / pandas interoperability; mypy checks its type hints, the
# worked example (examples/python_workflow.py) plots with matplotlib.
full+=(pybind11-dev python3-dev python3-pytest python3-mne python3-distributed python3-pandas)
full+=(python3-mypy python3-matplotlib)
# C# and Java bindings (bindings/dotnet, bindings/java): Mono's compiler and
# runtime, a JDK with the JNI headers.
full+=(mono-complete openjdk-17-jdk-headless)
# JavaScript/WebAssembly bindings (bindings/js): Emscripten and Node.
full+=(emscripten nodejs)
# Coverage reports (scripts/coverage.sh): llvm-cov and llvm-profdata.
full+=(llvm)
# The alg live tests run in a private network namespace (unshare from
# util-linux, ip from iproute2); oscdump/oscsend for trying the OSC output.
full+=(iproute2 util-linux liblo-tools)
# Other platforms (scripts/test.sh): clang with libc++, cross compilers for
# aarch64 and 32-bit ARM with qemu-user to run their tests, GoogleTest's
# sources (built for the target), Emscripten with node for WebAssembly.
full+=(libc++-dev libc++abi-dev crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user
       googletest emscripten nodejs node-acorn)
case "${1:-}" in
  --full) packages+=("${full[@]}") ;;
  "") ;;
  *) echo "usage: setup.sh [--full]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
