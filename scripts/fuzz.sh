#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz and runs each for a bounded time, as many at a time as there are
# processors (each target is one process):
#   bash scripts/fuzz.sh                  30 seconds a target (what the test command runs)
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh   a longer run
#   FUZZ_JOBS=1 bash scripts/fuzz.sh      one target at a time
# Each target starts from its seeds (fuzz/corpus/NAME) and the inputs that once made it
# fail (fuzz/regressions/NAME). A crash, leak, sanitizer report or broken property fails
# the script; the input is kept in build-fuzz/artifacts/ — add it to
# fuzz/regressions/NAME once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/stage-time.sh
. scripts/lib/stage-time.sh

seconds=${FUZZ_SECONDS:-30}
# `bash scripts/fuzz.sh build` only builds them, `run` only runs them (the test command
# builds ahead); without an argument it does both.
part=${1:-all}
case "$part" in
  all | build | run) ;;
  *)
    echo "usage: $0 [build|run]" >&2
    exit 2
    ;;
esac
if [ "$part" != run ]; then
  stage_begin "fuzz build"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DDOORLOCK_SANITIZE="address;undefined" \
    -DDOORLOCK_FUZZ=ON -DDOORLOCK_BUILD_UI=OFF > build-fuzz.configure.log 2>&1 ||
    { cat build-fuzz.configure.log; exit 1; }
  rm -f build-fuzz.configure.log
  cmake --build build-fuzz --target fuzz_targets
  stage_end "fuzz build"
fi
[ "$part" != build ] || exit 0
stage_begin "fuzzing"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/artifacts

# Runs one target for its time; its report goes to build-fuzz/NAME.report, shown when
# all have ended. Fails when the target failed.
fuzz_one() {
  local target=$1 name work inputs
  name=$(basename "$target" | sed 's/^fuzz_//')
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  inputs=("$work" "fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  echo "== fuzz_$name for ${seconds}s" > "build-fuzz/$name.report"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/artifacts/$name-" -print_final_stats=1 "${inputs[@]}" \
      > "build-fuzz/$name.log" 2>&1; then
    { echo "FAILED: fuzz_$name"; tail -n 40 "build-fuzz/$name.log"; } >> "build-fuzz/$name.report"
    return 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$name.log" \
    >> "build-fuzz/$name.report" || true
}

# Each target is one process on one processor: FUZZ_JOBS of them (by default the
# number of processors) run at a time, each for its whole time.
jobs=${FUZZ_JOBS:-$(nproc)}
targets=(build-fuzz/fuzz/fuzz_*)
declare -A running=()
status=0
for target in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$jobs" ]; do
    ended=
    wait -n -p ended "${!running[@]}" || status=1
    unset "running[$ended]"
  done
  fuzz_one "$target" &
  running[$!]=$target
done
for pid in "${!running[@]}"; do
  wait "$pid" || status=1
done
for target in "${targets[@]}"; do
  cat "build-fuzz/$(basename "$target" | sed 's/^fuzz_//').report"
done
stage_end "fuzzing"
exit $status
