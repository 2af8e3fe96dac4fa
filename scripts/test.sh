#!/usr/bin/env bash
# Installs what is missing, checks the sources' form (scripts/check-source.sh), builds
# and runs every test through CTest, then the sanitizer builds and bounded fuzzing
# (scripts/test-stages.sh), with a throwaway PostgreSQL server for the database tests
# (scripts/with-postgres.sh), then the 64-bit Windows build and its tests under 64-bit
# wine (scripts/windows/test.sh; its libraries and Qt are built once into a cache
# outside the clone, linked from build-win64/deps and build-win64/qt).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/stage-time.sh
. scripts/lib/stage-time.sh
stage_begin "test command"
stage_begin "setup and source checks"
bash scripts/setup.sh --windows
bash scripts/check-source.sh
stage_end "setup and source checks"

# With an empty cache the Windows build's libraries and Qt take most of an hour of
# processor time. They build in the background at the lowest priority while the Linux
# stages run, on the processor time that those leave (their tests wait on sockets,
# timers and child programs much of the time, and fuzzing uses one processor); the
# Windows stage finds them in the cache, or waits for them on the cache's lock. With a
# warm cache this takes seconds. Job control puts the background build in a process
# group of its own, so that an early end of this script stops all of it.
set -m
nice -n 19 bash -c 'bash scripts/windows/deps.sh && bash scripts/windows/qt.sh' \
  >build-win64.libraries.log 2>&1 &
libraries=$!
set +m
trap '[ -z "$libraries" ] || kill -- "-$libraries" 2>/dev/null || true' EXIT

stage_begin "Release build"
bash scripts/build.sh
stage_end "Release build"
bash scripts/with-postgres.sh bash scripts/test-stages.sh

echo "== the Windows libraries and Qt, built in the background (build-win64.libraries.log)"
wait "$libraries" || echo "their background build failed; the Windows stage builds them again"
libraries=
cat build-win64.libraries.log
bash scripts/windows/test.sh
stage_end "test command"
