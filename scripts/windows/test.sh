#!/usr/bin/env bash
# The 32-bit Windows build and its tests, from a fresh Debian machine:
#
#   bash scripts/windows/test.sh
#
# installs what is missing (scripts/setup.sh --windows), cross-builds the dependencies
# and Qt once per machine (scripts/windows/deps.sh and qt.sh, into a cache outside the
# clone, linked as build-win32/deps and build-win32/qt), configures build-win32/ with
# the mingw-w64 toolchain, builds the windowed program doorlock-interface.exe (with the
# Qt libraries, plugins and runtime libraries beside it), the service
# doorlock-service.exe, the PMS client pms-request.exe, the simulated encoder
# WrenDll.dll and the unit tests, checks the programs' form (PE32 executables, the
# windowed one for the GUI subsystem, the DLLs each needs, the encoder library's five
# undecorated exports), runs the unit tests (the windows' tests on Qt's offscreen
# platform) through CTest under wine, in the wine prefix build-win32/wine, then the
# service end to end (tests/windows/service-e2e-test.sh) and the windowed program end
# to end under Xvfb, in a wine prefix of its own, build-win32/wine-display
# (tests/windows/window-e2e-test.sh). Prints the time of each stage; exits with 1
# when any check or test failed (each stage runs all the same).
#
# Left out: the PostgreSQL cases (no server here: DOORLOCK_TEST_POSTGRES is unset, and
# CTest excludes them by name), and the unit tests of pms-request, which run it through
# a POSIX shell (the end-to-end tests use pms-request.exe).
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

begin qt
BUILD_DIR=$build bash scripts/windows/qt.sh
end qt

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
wine wineboot --init >"$build/wineboot.log" 2>&1 || {
  # wine32 needs a kernel that runs 32-bit programs (IA-32 emulation).
  echo "wine does not start:" >&2
  tail -5 "$build/wineboot.log" >&2
  exit 1
}
end "wine prefix"

begin configure
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain-i686-w64-mingw32.cmake" \
  -DDOORLOCK_WIN32_DEPS="$build/deps" -DDOORLOCK_WINEPREFIX="$WINEPREFIX" \
  -DDOORLOCK_WIN32_QT="$build/qt" -DDOORLOCK_BUILD_UI=ON >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  exit 1
}
end configure

begin build
# The test programs, one per source folder (doorlock_<folder>_tests).
mapfile -t test_programs < <(ninja -C "$build" -t targets depth 1 |
  sed -n 's/^\(doorlock_[a-z_]*_tests\): phony$/\1/p' | sort -u)
[ "${#test_programs[@]}" -gt 0 ] || { echo "no test programs in $build" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target doorlock-interface doorlock-service pms-request \
  WrenDll client_db \
  "${test_programs[@]}"
end build

status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}

begin "form of the programs"
# The windowed program is for the GUI subsystem (no console window), the rest for the
# console.
for exe in "$build"/bin/*.exe; do
  kind=$(file -b "$exe")
  echo "${exe##*/}: $kind"
  expected=console
  [ "${exe##*/}" = doorlock-interface.exe ] && expected=GUI
  [[ "$kind" == "PE32 executable ($expected) Intel 80386"* ]] ||
    failed "${exe##*/} is no PE32 $expected executable"
done
for f in doorlock-interface.exe doorlock-service.exe pms-request.exe platforms/qwindows.dll \
  platforms/qoffscreen.dll platforms/qminimal.dll licenses/qt6-base/LGPL-3.0-only.txt; do
  [ -f "$build/bin/$f" ] || failed "$f is missing from bin/"
done
# The DLLs each program needs: Windows' own and libpq.dll, nothing of the compiler's;
# the windowed program also Qt's and the runtime libraries beside them.
for exe in "$build"/bin/*.exe "$build/bin/WrenDll.dll"; do
  dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
  echo "${exe##*/} needs: $dlls"
  for dll in $dlls; do
    case "${dll,,}" in
      libpq.dll | kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | user32.dll | \
        advapi32.dll | shell32.dll | secur32.dll | wldap32.dll | shfolder.dll | \
        api-ms-win-*) ;;
      qt6core.dll | qt6gui.dll | qt6widgets.dll | libgcc_s_dw2-1.dll | libstdc++-6.dll | \
        libwinpthread-1.dll)
        [ "${exe##*/}" = doorlock-interface.exe ] || failed "${exe##*/} needs $dll" ;;
      *) failed "${exe##*/} needs $dll" ;;
    esac
  done
done
# The encoder library's exports: exactly the five functions, by their plain names.
exports=$(i686-w64-mingw32-objdump -p "$build/bin/WrenDll.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort |
  tr '\n' ' ')
echo "WrenDll.dll exports: $exports"
[ "$exports" = "closecomm deletecard makecard opencomm readcard " ] ||
  failed "WrenDll.dll does not export exactly closecomm deletecard makecard opencomm readcard"
end "form of the programs"

begin "tests under wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 \
  --exclude-regex '(Postgre[sS]|^PmsRequestTool\.)' "$@" || failed "unit tests under wine"
end "tests under wine"

begin "service end to end under wine"
timeout 600 bash tests/windows/service-e2e-test.sh "$build" || failed "service end to end"
end "service end to end under wine"

begin "windowed program end to end under wine"
WINEPREFIX=$build/wine-display timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash tests/windows/window-e2e-test.sh "$build" || failed "windowed program end to end"
end "windowed program end to end under wine"
exit $status
