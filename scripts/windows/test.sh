#!/usr/bin/env bash
# The 32-bit Windows build and its tests, from a fresh Debian machine:
#
#   bash scripts/windows/test.sh
#
# installs what is missing (scripts/setup.sh --windows), cross-builds the dependencies
# once (scripts/windows/deps.sh, into build-win32/deps), configures build-win32/ with
# the mingw-w64 toolchain and without the Qt program, builds the core, the simulated
# encoder WrenDll.dll and the unit tests, and runs the tests through CTest under wine,
# in the wine prefix build-win32/wine. Prints the time of each stage.
#
# Left out: the windows (no Qt in this build), the PostgreSQL cases (no server here:
# DOORLOCK_TEST_POSTGRES is unset, and CTest excludes them by name), and the tests of
# the command-line tool pms-request, which runs it through a POSIX shell.
#
# Extra arguments go to ctest, e.g. -R TextEncoding or --repeat until-fail:3.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${BUILD_DIR:-$root/build-win32}
jobs=${JOBS:-$(nproc)}

stage_start=0
begin() {
  stage_start=$(date +%s)
  echo "== $1"
}
end() { echo "== $1: $(($(date +%s) - stage_start)) s"; }

begin setup
bash scripts/setup.sh --windows
end setup

begin deps
BUILD_DIR=$build bash scripts/windows/deps.sh
end deps

export WINEPREFIX=$build/wine WINEDEBUG=-all
unset DOORLOCK_TEST_POSTGRES DISPLAY WAYLAND_DISPLAY
mkdir -p "$build"

# One wine server for the whole run, so that each test program does not start its own;
# stopped (with every program it still runs) when this script ends.
begin "wine prefix"
# A server left running for this prefix (an interrupted run) goes first.
if [ -d "$WINEPREFIX" ]; then
  wineserver -k 2>/dev/null || true
  wineserver -w
fi
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init >/dev/null 2>&1
end "wine prefix"

begin configure
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain-i686-w64-mingw32.cmake" \
  -DDOORLOCK_WIN32_DEPS="$build/deps" -DDOORLOCK_WINEPREFIX="$WINEPREFIX" \
  -DDOORLOCK_BUILD_UI=OFF >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  exit 1
}
end configure

begin build
cmake --build "$build" -j "$jobs" --target doorlock_core WrenDll client_db doorlock_tests
end build

begin "tests under wine"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 \
  --exclude-regex '(Postgre[sS]|^PmsRequestTool\.)' "$@" || status=$?
end "tests under wine"
exit $status
