#!/usr/bin/env bash
# The stages of the test command, run by scripts/test.sh inside one throwaway
# PostgreSQL server (scripts/with-postgres.sh) after the Release build:
#   1. every test of the Release build;
#   2. the tests under the sanitizers (scripts/sanitize.sh);
#   3. bounded fuzzing (scripts/fuzz.sh), of the fuzz targets that the sanitizer build
#      of stage 2 made.
# The builds of stage 2 run ahead, one after another, in the background at a low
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

# Runs the build NAME (asan, tsan) at nice 10: the script and its arguments, its
# output into build-NAME.ahead.log, its exit status into build-NAME.ahead.status last.
build_ahead() {
  local name=$1 status=0
  shift
  nice -n 10 bash "$@" >"build-$name.ahead.log" 2>&1 || status=$?
  echo "$status" >"build-$name.ahead.status.new"
  mv "build-$name.ahead.status.new" "build-$name.ahead.status"
}
# Waits for the build NAME (asan, tsan), shows its log and fails when it failed.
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
{
  build_ahead asan scripts/sanitize.sh asan-build
  build_ahead tsan scripts/sanitize.sh tsan-build
} &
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
bash scripts/fuzz.sh run
