#!/usr/bin/env bash
# The stages of the test command, run by scripts/test.sh inside one throwaway
# PostgreSQL server (scripts/with-postgres.sh) after the Release build:
#   1. every test of the Release build;
#   2. the tests under the sanitizers (scripts/sanitize.sh);
#   3. bounded fuzzing (scripts/fuzz.sh).
# The builds of stages 2 and 3 run ahead, one after another, in the background at a low
# priority (nice 10) while the tests before them run: those tests mostly wait (on
# sockets, timers and the programs they start), and a build takes the processor time
# they leave. The Windows libraries and Qt, building at the lowest priority (nice 19)
# with an empty cache, get what is left after that.
# Each stage's tests wait for their own build, whose log (with its time) is shown then.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/stage-time.sh
. scripts/lib/stage-time.sh

# Most tests wait on sockets, timers and the programs they start rather than compute,
# so CTest runs four times as many at a time as there are processors.
test_jobs=${TEST_JOBS:-$((4 * $(nproc)))}

builds_ahead() {
  local name status
  for name in asan tsan fuzz; do
    case $name in
      asan) set -- scripts/sanitize.sh asan-build ;;
      tsan) set -- scripts/sanitize.sh tsan-build ;;
      fuzz) set -- scripts/fuzz.sh build ;;
    esac
    status=0
    nice -n 10 bash "$@" >"build-$name.ahead.log" 2>&1 || status=$?
    echo "$status" >"build-$name.ahead.status.new"
    mv "build-$name.ahead.status.new" "build-$name.ahead.status"
  done
}
# Waits for the build NAME (asan, tsan, fuzz), shows its log and fails when it failed.
await_build() {
  while [ ! -f "build-$1.ahead.status" ]; do
    sleep 1
  done
  cat "build-$1.ahead.log"
  return "$(cat "build-$1.ahead.status")"
}

rm -f build-{asan,tsan,fuzz}.ahead.{log,status}
# Job control puts the builds in a process group of their own, which an early end of
# this script stops.
set -m
builds_ahead &
ahead=$!
set +m
trap 'kill -- "-$ahead" 2>/dev/null || true' EXIT

stage_begin "Release tests"
(cd build && ctest --output-on-failure -j "$test_jobs")
stage_end "Release tests"
await_build asan
bash scripts/sanitize.sh asan-tests
await_build tsan
bash scripts/sanitize.sh tsan-tests
await_build fuzz
bash scripts/fuzz.sh run
