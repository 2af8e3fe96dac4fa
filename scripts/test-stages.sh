#!/usr/bin/env bash
# The stages of the test command, run by scripts/test.sh inside one throwaway
# PostgreSQL server (scripts/with-postgres.sh) after the Release build:
#   1. every test of the Release build;
#   2. the sanitizer builds (scripts/sanitize.sh);
#   3. bounded fuzzing (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/stage-time.sh
. scripts/lib/stage-time.sh

# Most tests wait on sockets, timers and the programs they start rather than compute,
# so CTest runs four times as many at a time as there are processors.
test_jobs=${TEST_JOBS:-$((4 * $(nproc)))}

stage_begin "Release tests"
(cd build && ctest --output-on-failure -j "$test_jobs")
stage_end "Release tests"
bash scripts/sanitize.sh
bash scripts/fuzz.sh
