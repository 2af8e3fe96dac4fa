#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers (needs what scripts/setup.sh installs):
#   build-asan: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
#               with libFuzzer's coverage instrumentation, so that the same build
#               also makes the fuzz targets (scripts/fuzz.sh runs them): one build in
#               place of two;
#   build-tsan: the tests labelled tsan (the folders with threads, locks and sockets)
#               under ThreadSanitizer; only their programs and what those start are
#               built (the target doorlock_tsan_tests).
# Run from scripts/test-stages.sh, inside scripts/with-postgres.sh for the database
# tests; `bash scripts/sanitize.sh PART` runs one part.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/stage-time.sh
. scripts/lib/stage-time.sh

# Most tests wait on sockets, timers and the programs they start rather than compute,
# so CTest runs four times as many at a time as there are processors.
test_jobs=${TEST_JOBS:-$((4 * $(nproc)))}

# Both builds use clang (the C++ library is GCC's, as everywhere); the Release build and
# the Windows build use GCC. With the compiler cache off, the ASan+UBSan build with the
# fuzz targets takes 704 s of processor time, where GCC's build without them took 745 s
# and the fuzz targets' own build 145 s more; the TSan build 291 s against 299 s.
configure() {  # folder, sanitizers, extra cmake arguments...
  local folder=$1 sanitizers=$2
  shift 2
  # A folder configured by another compiler (GCC, before) starts afresh.
  if [ -f "$folder/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$folder/CMakeCache.txt"; then
    rm -rf "$folder"
  fi
  cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DDOORLOCK_SANITIZE="$sanitizers" "$@" > "$folder.configure.log" 2>&1 ||
    { cat "$folder.configure.log"; exit 1; }
  rm -f "$folder.configure.log"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan_build() {
  stage_begin "ASan+UBSan build"
  configure build-asan "address;undefined" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DDOORLOCK_FUZZ=ON
  cmake --build build-asan
  stage_end "ASan+UBSan build"
}
asan_tests() {
  stage_begin "ASan+UBSan tests: every test"
  (cd build-asan && ctest --output-on-failure -j "$test_jobs")
  stage_end "ASan+UBSan tests: every test"
}
tsan_build() {
  stage_begin "TSan build"
  configure build-tsan "thread" -DDOORLOCK_BUILD_UI=OFF
  # Only the test programs labelled tsan and what they start (doorlock_tsan_tests).
  cmake --build build-tsan --target doorlock_tsan_tests
  stage_end "TSan build"
}
tsan_tests() {
  stage_begin "TSan tests: the tests labelled tsan"
  (cd build-tsan && ctest --output-on-failure -j "$test_jobs" -L tsan)
  stage_end "TSan tests: the tests labelled tsan"
}

# One part (asan-build, asan-tests, tsan-build, tsan-tests: the test command builds
# ahead of the tests) or, without an argument, all four in that order.
case "${1:-all}" in
  all)
    asan_build
    asan_tests
    tsan_build
    tsan_tests
    ;;
  asan-build) asan_build ;;
  asan-tests) asan_tests ;;
  tsan-build) tsan_build ;;
  tsan-tests) tsan_tests ;;
  *)
    echo "usage: $0 [asan-build|asan-tests|tsan-build|tsan-tests]" >&2
    exit 2
    ;;
esac
