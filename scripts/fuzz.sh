#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time, as many at a time as there are
# processors (each target is one process). The targets come from the AddressSanitizer
# and UndefinedBehaviorSanitizer build (build-asan/fuzz, made with clang by
# scripts/sanitize.sh asan-build, which this script runs first):
#   bash scripts/fuzz.sh                  30 seconds a target (what the test command runs)
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh   a longer run
#   FUZZ_JOBS=1 bash scripts/fuzz.sh      one target at a time
# Each target starts from its seeds (fuzz/corpus/NAME) and the inputs that once made it
# fail (fuzz/regressions/NAME). A crash, leak, sanitizer report or broken property fails
# the script; the input is kept in build-asan/fuzzing/artifacts/ — add it to
# fuzz/regressions/NAME once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/stage-time.sh
. scripts/lib/stage-time.sh

seconds=${FUZZ_SECONDS:-30}
# `bash scripts/fuzz.sh run` only runs them (the test command has built them already
# for the tests under the sanitizers); without an argument it builds them first.
part=${1:-all}
case "$part" in
  all) bash scripts/sanitize.sh asan-build ;;
  run) ;;
  *)
    echo "usage: $0 [run]" >&2
    exit 2
    ;;
esac
stage_begin "fuzzing"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The fuzzers' corpora, logs, reports and failing inputs.
out=build-asan/fuzzing
mkdir -p "$out/artifacts"

# Runs one target for its time; its report goes to $out/NAME.report, shown when all
# have ended. Fails when the target failed.
fuzz_one() {
  local target=$1 name work inputs
  name=$(basename "$target" | sed 's/^fuzz_//')
  work="$out/corpus/$name"
  mkdir -p "$work"
  inputs=("$work" "fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  echo "== fuzz_$name for ${seconds}s" > "$out/$name.report"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/artifacts/$name-" -print_final_stats=1 "${inputs[@]}" \
      > "$out/$name.log" 2>&1; then
    { echo "FAILED: fuzz_$name"; tail -n 40 "$out/$name.log"; } >> "$out/$name.report"
    return 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$out/$name.log" \
    >> "$out/$name.report" || true
}

# Each target is one process on one processor: FUZZ_JOBS of them (by default the
# number of processors) run at a time, each for its whole time.
jobs=${FUZZ_JOBS:-$(nproc)}
targets=(build-asan/fuzz/fuzz_*)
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
  cat "$out/$(basename "$target" | sed 's/^fuzz_//').report"
done
stage_end "fuzzing"
exit $status
