#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite in a normal build, a
# valgrind leak check of the allocating report routines, the suite again
# under AddressSanitizer + UBSan (LeakSanitizer on), each fuzz target for a
# bounded time, and a short run of the benchmark against the NumPy/SciPy
# peer (which also checks that both sides compute the same figures).
# Set ALG_FUZZ_SECONDS (default 20) to change the fuzzing time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --full
jobs=$(nproc)
fuzz_seconds=${ALG_FUZZ_SECONDS:-20}

echo "== normal build"
# ALG_BUILD_LIVE: alg live and its tests (the vendored liblsl is built too);
# they run inside a private network namespace, or are skipped with a message.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALG_BUILD_LIVE=ON > /dev/null
cmake --build build -j "$jobs"
# The JavaScript module (bindings/js), which the suite's bindings.js and
# bindings.js_demo test: an Emscripten build in build-wasm/, configured as
# the WebAssembly platform leg configures it, so that the leg reuses it.
echo "== WebAssembly module of the JavaScript bindings"
NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build-wasm -G Ninja -DALG_BUILD_BENCH=OFF -DALG_BUILD_CLI=OFF \
  -DALG_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
NODE_PATH=/usr/share/nodejs cmake --build build-wasm -j "$jobs" --target alg_js
ctest --test-dir build --output-on-failure -j "$jobs"

# ---- bit-for-bit comparison with the reference build
# The reference is the library at a pinned commit, built from `git archive`
# into build-ref/ (library target only, Release).  alg_bitexact runs both
# builds side by side and compares after every call; ctest has already
# checked the same streams against the digests in tests/fixtures/, which is
# what remains when the clone lacks the pinned commit (a shallow clone).
# ALG_BITEXACT_SCALE (default 1) lengthens the streams.
echo "== bit comparison against the reference build"
# The pin moved from 93195fd when the median began to give a zero middle
# element the sign of the stable sort (93195fd's selection left it to the
# standard library); every other figure of both builds is the same.
alg_ref_commit=89c3507
if git rev-parse -q --verify "${alg_ref_commit}^{commit}" > /dev/null 2>&1; then
  rm -rf build-ref && mkdir -p build-ref/src
  git archive "$alg_ref_commit" | tar -x -C build-ref/src
  cmake -S build-ref/src -B build-ref/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DALG_BUILD_TESTS=OFF -DALG_BUILD_BENCH=OFF -DALG_BUILD_CLI=OFF > /dev/null
  cmake --build build-ref/build -j "$jobs" --target alg_algorithm
  build/tests/bitexact/alg_bitexact --ref build-ref/build/libalg_algorithm.so \
    --cur build/libalg_algorithm.so --scale "${ALG_BITEXACT_SCALE:-1}"
else
  echo "commit $alg_ref_commit is not in this clone: the digest check in ctest stands in"
fi

# ---- the FFT engine's SSE2 kernels
# On an AVX2 processor the suite above ran the AVX2 kernels; the tests that
# reach the FFT run again with the SSE2 ones forced (ALG_ISA=sse2).
echo "== FFT engine with its SSE2 kernels forced"
ALG_ISA=sse2 ctest --test-dir build --output-on-failure -j "$jobs" \
  -R '^(bitexact\.|reference\.test_(dsp|coherence|realtime|sleep|review_(coherence|realtime|sleep))|(FftTest|SpectrumTest|Coherence|CoherenceWindow|WelchSpectra|DetectTest|PipelineTest|IndicesTest|Sleep[A-Za-z]*)\.)'

echo "== other compilers, standard libraries and processors"
# clang + libc++; aarch64 (GCC, clang) and 32-bit ARM under qemu-user;
# WebAssembly under node; the library built without the project's
# floating-point flags; glibc's code for processors without FMA.
bash scripts/platforms.sh

echo "== valgrind: the allocating report routines release everything"
# hostile_reports_test runs calculate_tbr, tbr_output_wave/freePoint,
# polyfit, rader_map, the medians, smooth_pro, quantization_algorithm and
# index_smooth, releasing what the caller owns.
timeout 600 valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
  --error-exitcode=1 build/tests/hostile_reports_test --gtest_brief=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DALG_SANITIZE=ON -DALG_BUILD_BENCH=OFF \
  -DALG_BUILD_LIVE=ON > /dev/null
cmake --build build-asan -j "$jobs"
# The log10 proof ran on 10^9 arguments in the normal build; here 10^7 check
# the same code for memory and undefined behaviour (10^9 would take minutes).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ALG_LOG10_ARGUMENTS=10000000 ctest --test-dir build-asan --output-on-failure -j "$jobs" -E 'interface\.'

echo "== ThreadSanitizer: handles on eight threads"
# Only the library and the threaded test are built here.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALG_SANITIZE_THREAD=ON \
  -DALG_BUILD_BENCH=OFF -DALG_BUILD_CLI=OFF > /dev/null
cmake --build build-tsan -j "$jobs" --target engine_threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/engine_threads_test --gtest_brief=1

echo "== fuzzing (${fuzz_seconds} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DALG_SANITIZE=ON -DALG_BUILD_FUZZ=ON -DALG_BUILD_TESTS=OFF -DALG_BUILD_BENCH=OFF \
  -DALG_BUILD_CLI=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > /dev/null
cmake --build build-fuzz -j "$jobs"
artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "-- $name"
  # A failure leaves its input in build-fuzz/artifacts/ (rerun: target FILE).
  if ! ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
       -artifact_prefix="$artifacts/$name-" "$corpus" > "$artifacts/$name.log" 2>&1; then
    tail -n 40 "$artifacts/$name.log"
    echo "fuzz target $name failed; reproducer in $artifacts/" >&2
    rm -rf "$corpus"
    exit 1
  fi
  tail -n 1 "$artifacts/$name.log"
  rm -rf "$corpus"
done

echo "== benchmark against the NumPy/SciPy peer (short run)"
/usr/bin/python3 bench/compare.py --build build --seconds 60 --repeats 1

echo "== Python package overhead over the library (short run)"
# realtime() through the package against the library's own time for the
# same recording (BM_HeadbandRecording); a figure, not a pass/fail check.
if [ -d build/python/alg_algorithm ]; then
  /usr/bin/python3 bench/python_overhead.py --build build --seconds 600 --repeats 3
fi

echo "all tests passed"
