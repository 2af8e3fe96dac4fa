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
# processor time. Both start at once, in the background at the lowest priority, while
# the Linux stages run: Qt, the longer, needs none of the libraries. They use the
# processor time that the Linux stages leave (their tests wait on sockets, timers and
# child programs much of the time); the Windows stage finds them in the cache, or waits
# for them on the cache's lock. With a warm cache this takes seconds. Job control puts
# each background build in a process group of its own, so that an early end of this
# script stops all of it.
set -m
nice -n 19 bash scripts/windows/qt.sh >build-win64.qt.log 2>&1 &
qt_build=$!
nice -n 19 bash scripts/windows/deps.sh >build-win64.deps.log 2>&1 &
deps_build=$!
set +m
windows_build=
stop_background() {
  local job
  for job in $qt_build $deps_build $windows_build; do
    kill -- "-$job" 2>/dev/null || true
  done
}
trap stop_background EXIT

stage_begin "Release build"
bash scripts/build.sh
stage_end "Release build"
# The Windows build runs ahead as well, at a low priority (nice 10), once its libraries
# and Qt are there (it waits on the cache's lock while they build); the Windows stage below
# then finds it up to date.
set -m
nice -n 10 bash scripts/windows/test.sh --build-only >build-win64.ahead.log 2>&1 &
windows_build=$!
set +m
bash scripts/with-postgres.sh bash scripts/test-stages.sh

echo "== the Windows libraries and Qt, built in the background"
for build in deps qt; do
  job=${build}_build
  wait "${!job}" || echo "$build: the background build failed; the Windows stage builds it again"
  cat "build-win64.$build.log"
done
qt_build= deps_build=
echo "== the Windows build, run ahead in the background"
wait "$windows_build" || echo "it failed; the Windows stage builds again"
windows_build=
cat build-win64.ahead.log
bash scripts/windows/test.sh
stage_end "test command"
