#!/usr/bin/env bash
# The Windows build (64-bit, with its 32-bit encoder side) and its tests, from a fresh
# Debian machine:
#
#   bash scripts/windows/test.sh
#
# installs what is missing (scripts/setup.sh --windows), cross-builds the dependencies
# and Qt once per machine (scripts/windows/deps.sh and qt.sh, into a cache outside the
# clone, linked as build-win64/deps and build-win64/qt), configures build-win64/ with
# the x86_64 mingw-w64 toolchain, and builds the windowed program
# doorlock-interface.exe (the Qt libraries and plugins copied beside it), the service
# doorlock-service.exe, the PMS client pms-request.exe, the OPERA Cloud client
# opera-request.exe, the FIAS PMS stand-in fias-pms.exe, the simulated encoder
# WrenDll.dll, the encoder host doorlock-encoder-host.exe and the unit tests, all
# 64-bit. Then, with the i686 toolchain and DOORLOCK_ENCODER_ONLY, the 32-bit encoder
# side in build-win64/win32/:
# the simulated encoder WrenDll.dll and the 32-bit encoder host
# doorlock-encoder-host32.exe, which is copied beside the 64-bit programs in
# build-win64/bin/. Checks the form of every program and DLL, runs the unit tests
# through CTest under 64-bit wine (in the wine prefix build-win64/wine; the windows'
# tests on Qt's offscreen platform), the service end to end
# (tests/windows/service-e2e-test.sh), the service with the FIAS link to fias-pms.exe
# and two encoders (tests/windows/fias-e2e-test.sh), the service with OPERA Cloud's
# endpoint to opera-request.exe (tests/windows/opera-e2e-test.sh) and the windowed
# program end to end under Xvfb,
# in a wine prefix of its own, build-win64/wine-display
# (tests/windows/window-e2e-test.sh). Makes the 64-bit installer (cpack -G NSIS) and
# tests it in a wine prefix of its own (tests/windows/installer-test.sh: install,
# serve, upgrade, stop, uninstall). Prints the time of each stage; exits with 1 when
# any check or test failed (each stage runs all the same).
#
# wine is Debian's 64-bit loader, called directly (/usr/lib/wine/wine64, with
# WINELOADER naming it): our machines cannot run 32-bit programs, so the `wine`
# wrapper's 32-bit wine cannot start. The one thing that needs it, a run of the 32-bit
# encoder host, is reported as NOT RUN; its build and form are checked.
#
# Left out: the PostgreSQL cases (no server here: DOORLOCK_TEST_POSTGRES is unset, and
# CTest excludes them by name), and the unit tests of pms-request, which run it through
# a POSIX shell (the end-to-end tests use pms-request.exe); those of fias-pms, which
# start it through a POSIX shell too, are built only where there is one.
#
# Extra arguments go to ctest, e.g. -R TextEncoding or --repeat until-fail:3. With
# --build-only first it stops after the builds (the test command runs that ahead, while
# the Linux stages' tests run; the whole run after it then finds them up to date).
set -euo pipefail
build_only=
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
cd "$(dirname "$0")/../.."
root=$PWD
build=${BUILD_DIR:-$root/build-win64}
build32=$build/win32
jobs=${JOBS:-$(nproc)}
# CTest runs twice as many tests at a time under wine as there are processors: a test
# program spends much of its time starting and ending wine. (Before wine's desktop was
# kept for the whole run, below, that many now and then ended a test process by a
# signal after its test had passed: a dialog test, SegFault after "[  PASSED  ] 1
# test".)
test_jobs=${TEST_JOBS:-$((2 * $(nproc)))}
objdump64=x86_64-w64-mingw32-objdump
objdump32=i686-w64-mingw32-objdump

script_start=$(date +%s)
stage_start=0
begin() {
  stage_start=$(date +%s)
  echo "== $1"
}
end() { echo "== $1: $(($(date +%s) - stage_start)) s"; }

status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}
not_run=()

begin setup
bash scripts/setup.sh --windows
end setup

begin deps
BUILD_DIR=$build bash scripts/windows/deps.sh
end deps

begin qt
BUILD_DIR=$build bash scripts/windows/qt.sh
end qt

export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
# Without wine's menu builder, which would write menus and desktop entries for the
# prefixes' folders and shortcuts into the user's own home (scripts/lib/wine-run.sh).
export WINEDLLOVERRIDES=winemenubuilder.exe=d
export WINEPREFIX=$build/wine WINEDEBUG=-all
unset DOORLOCK_TEST_POSTGRES DISPLAY WAYLAND_DISPLAY
mkdir -p "$build"

begin configure
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain-x86_64-w64-mingw32.cmake" \
  -DDOORLOCK_WINDOWS_DEPS="$build/deps" -DDOORLOCK_WINEPREFIX="$WINEPREFIX" \
  -DDOORLOCK_WINE_LOADER="$WINELOADER" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DDOORLOCK_WINDOWS_QT="$build/qt" -DDOORLOCK_BUILD_UI=ON >"$build.configure.log" 2>&1 || {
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
  fias-pms opera-request WrenDll doorlock-encoder-host client_db option_example \
  "${test_programs[@]}"
end build

begin "32-bit build"
cmake -S . -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain-i686-w64-mingw32.cmake" \
  -DDOORLOCK_ENCODER_ONLY=ON >"$build32.configure.log" 2>&1 || {
  cat "$build32.configure.log"
  exit 1
}
cmake --build "$build32" -j "$jobs" --target WrenDll doorlock-encoder-host
# The program folder holds both hosts: the service chooses one by the library's bitness.
cp "$build32/bin/doorlock-encoder-host32.exe" "$build/bin/"
end "32-bit build"
[ -z "$build_only" ] || exit $status

# One wine server for the whole run, so that each test program does not start its own;
# stopped (with every program it still runs) when this script ends.
begin "wine prefix"
# A server left running for this prefix (an interrupted run) goes first.
if [ -d "$WINEPREFIX" ]; then
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w
fi
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
# Without wine's .NET and HTML engines, which nothing here uses.
WINEDLLOVERRIDES="mscoree,mshtml=;$WINEDLLOVERRIDES" "$WINELOADER" wineboot --init >"$build/wineboot.log" 2>&1 || {
  cat "$build/wineboot.log"
  failed "64-bit wine does not start"
}
# A program that stays on wine's desktop for the whole run: cmd.exe, reading from a pipe
# that this script holds open. The desktop process ends a second after the last
# program on it, and the next program with a window starts it again; a test program
# that started or ended just then now and then failed at once or crashed after its
# test had passed. (The tests' standard error goes through a file for a reason of the
# same kind: tests/windows/stderr-after-exit.sh, which also shows wine's own error
# lines with a failure.)
# shellcheck disable=SC2034 # held open until the script ends
exec {desktop_user}> >(exec "$WINELOADER" cmd.exe >"$build/desktop-user.log" 2>&1)
end "wine prefix"

# Checks that $2 (read with objdump $1) needs no DLL beyond Windows' own and those
# named after it.
check_imports() {
  local objdump=$1 file=$2 dlls dll
  shift 2
  dlls=$("$objdump" -p "$file" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
  echo "${file##*/} needs: $dlls"
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ws2_32.dll | bcrypt.dll | mswsock.dll | user32.dll | advapi32.dll | \
        shell32.dll | secur32.dll | wldap32.dll | shfolder.dll | ole32.dll | api-ms-win-*) ;;
      *)
        if [[ " ${*,,} " != *" ${dll,,} "* ]]; then
          failed "${file##*/} needs $dll"
        fi
        ;;
    esac
  done
}

# Checks that file $2 is of the kind $3 (the beginning of what `file` says), for the
# name $1.
check_kind() {
  local kind
  kind=$(file -b "$2")
  echo "$1: $kind"
  [[ "$kind" == "$3"* ]] || failed "$1 is not a $3"
}

# Checks the exports of the simulated encoder $2 (read with objdump $1): exactly the
# five functions, by their plain names.
check_encoder_exports() {
  local exports
  exports=$("$1" -p "$2" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
  echo "$3 exports: $exports"
  [ "$exports" = "closecomm deletecard makecard opencomm readcard " ] ||
    failed "$3 does not export exactly closecomm deletecard makecard opencomm readcard"
}

# Qt's files in the program folder.
qt_files=(Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll platforms/qoffscreen.dll
  platforms/qminimal.dll styles/qwindowsvistastyle.dll)

begin "form of the programs"
shopt -s nullglob
for f in doorlock-interface.exe doorlock-service.exe pms-request.exe opera-request.exe \
  fias-pms.exe doorlock-encoder-host.exe WrenDll.dll libpq.dll "${qt_files[@]}" \
  licenses/qt6-base/LGPL-3.0-only.txt; do
  [ -f "$build/bin/$f" ] || failed "$f is missing"
done
# 64 bits: every program and library of the run folder, and the test programs; the
# windowed program for the GUI subsystem (no console window), the rest for the console.
for exe in "$build"/bin/*.exe "$build"/tests/*.exe; do
  case "${exe##*/}" in
    doorlock-encoder-host32.exe) ;;
    doorlock-interface.exe) check_kind "${exe##*/}" "$exe" "PE32+ executable (GUI) x86-64" ;;
    *) check_kind "${exe##*/}" "$exe" "PE32+ executable (console) x86-64" ;;
  esac
done
for dll in "$build"/bin/*.dll "$build"/tests/*.dll; do
  [[ "${dll##*/}" != Qt6* ]] || continue
  check_kind "${dll##*/}" "$dll" "PE32+ executable (DLL) (console) x86-64"
done
# The DLLs each program needs: Windows' own and libpq.dll, nothing of the compiler's;
# the windowed program also Qt's.
for exe in "$build"/bin/*.exe; do
  case "${exe##*/}" in
    doorlock-encoder-host32.exe) ;;
    doorlock-interface.exe)
      check_imports "$objdump64" "$exe" libpq.dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll ;;
    *) check_imports "$objdump64" "$exe" libpq.dll ;;
  esac
done
# Qt's libraries and plugins: 64-bit DLLs that need only Windows' own DLLs (those in
# the wine prefix's system32, and the API sets, api-ms-win-*, which Windows' loader
# resolves by name) and Qt's beside them, no runtime library of the compiler.
for f in "${qt_files[@]}"; do
  [ -f "$build/bin/$f" ] || continue
  check_kind "$f" "$build/bin/$f" "PE32+ executable (DLL)"
  [[ "$(file -b "$build/bin/$f")" == *x86-64* ]] || failed "$f is not for x86-64"
  for dll in $("$objdump64" -p "$build/bin/$f" | sed -n 's/^\tDLL Name: //p'); do
    [[ "${dll,,}" == api-ms-win-* ]] || [ -f "$build/bin/$dll" ] ||
      [ -f "$WINEPREFIX/drive_c/windows/system32/${dll,,}" ] ||
      failed "$f needs $dll, which is neither Windows' nor beside it"
  done
done
echo "program folder bin/: $(du -sh "$build/bin" | cut -f1), of which Qt's files $(
  cd "$build/bin" && du -ch "${qt_files[@]}" | tail -n 1 | cut -f1)"
# The encoder's side needs nothing but Windows.
check_imports "$objdump64" "$build/bin/WrenDll.dll"
check_encoder_exports "$objdump64" "$build/bin/WrenDll.dll" "WrenDll.dll"

# 32 bits: the simulated encoder with the calling convention of 32-bit vendor libraries
# (stdcall: the linker's symbols carry the arguments' size, _opencomm@4) exported by
# the plain names, and the 32-bit host.
dll32=$build32/bin/WrenDll.dll
check_kind "win32/WrenDll.dll" "$dll32" "PE32 executable (DLL) (console) Intel 80386"
check_imports "$objdump32" "$dll32"
check_encoder_exports "$objdump32" "$dll32" "win32/WrenDll.dll"
stdcall=$(i686-w64-mingw32-nm "$dll32" |
  sed -n 's/^[0-9a-f]* T _\(opencomm\|closecomm\|makecard\|readcard\|deletecard\)@/\1@/p' |
  sort | tr '\n' ' ')
echo "win32/WrenDll.dll functions: $stdcall"
[ "$stdcall" = "closecomm@0 deletecard@4 makecard@28 opencomm@4 readcard@8 " ] ||
  failed "win32/WrenDll.dll's functions are not the five stdcall functions"
host32=$build/bin/doorlock-encoder-host32.exe
check_kind "doorlock-encoder-host32.exe" "$host32" "PE32 executable"
[[ "$(file -b "$host32")" == *"Intel 80386"* ]] ||
  failed "doorlock-encoder-host32.exe is not for Intel 80386"
# A static runtime: no libstdc++, libgcc or libwinpthread DLL beside it.
check_imports "$objdump32" "$host32"
# The manifest embedded in every program (the test programs need none): it runs as
# invoked, never asking for an administrator's rights (read from the program's
# RT_MANIFEST resource).
for exe in doorlock-interface.exe doorlock-service.exe pms-request.exe opera-request.exe \
  fias-pms.exe doorlock-encoder-host.exe doorlock-encoder-host32.exe; do
  [ -f "$build/bin/$exe" ] || continue
  if ! manifest=$(python3 scripts/windows/pe-manifest.py "$build/bin/$exe"); then
    failed "$exe has no embedded manifest"
  elif grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest"; then
    echo "$exe: embedded manifest, asInvoker"
  else
    failed "$exe's manifest does not ask to run asInvoker"
  fi
done
shopt -u nullglob
end "form of the programs"

# The 64-bit installer of all of it (cpack -G NSIS, packaging/windows/Installer.cmake).
begin installer
rm -f "$build"/DoorlockInterface-*-win64.exe
installer=""
if (cd "$build" && cpack -G NSIS) >"$build/cpack.log" 2>&1; then
  installer=$(find "$build" -maxdepth 1 -name 'DoorlockInterface-*-win64.exe' | head -n 1)
fi
if [ -n "$installer" ]; then
  check_kind "${installer##*/}" "$installer" "PE32+ executable (GUI) x86-64"
  echo "${installer##*/}: $(stat -c %s "$installer") bytes"
else
  cat "$build/cpack.log"
  failed "the installer could not be made"
fi
end installer

# The unit tests' runner: wine's own error lines shown with a failure, a program that
# never started said to be so and run once more, a program that started never again.
begin "test runner under wine"
timeout 120 bash tests/windows/wine-start-test.sh "$build" || failed "the test runner under wine"
end "test runner under wine"

begin "tests under wine"
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --timeout 300 \
  --exclude-regex '(Postgre[sS]|^PmsRequestTool\.)' "$@" || failed "unit tests under wine"
end "tests under wine"

begin "service end to end under wine"
timeout 600 bash tests/windows/service-e2e-test.sh "$build" "$build32/bin/WrenDll.dll" ||
  failed "service end to end"
end "service end to end under wine"

begin "FIAS end to end under wine"
timeout 600 bash tests/windows/fias-e2e-test.sh "$build" || failed "FIAS end to end"
end "FIAS end to end under wine"

# OPERA Cloud's endpoint on loopback (plain HTTP), posted to by opera-request.exe; the
# contract itself is checked on Linux, through Prism.
begin "OPERA Cloud end to end under wine"
timeout 600 bash tests/windows/opera-e2e-test.sh "$build" || failed "OPERA Cloud end to end"
end "OPERA Cloud end to end under wine"

# The service under wine's Service Control Manager (install, start, serve, stop, a
# failed start, uninstall), in a wine prefix of the test's own: a service registered in
# a prefix starts with it, so the unit tests' prefix never gets one.
begin "service under the Service Control Manager under wine"
timeout 600 bash tests/windows/scm-e2e-test.sh "$build" ||
  failed "service under the Service Control Manager"
end "service under the Service Control Manager under wine"

# The installer: silent install, serve, upgrade, stop, uninstall, in a wine prefix of
# the test's own (the service it installs starts with its prefix).
begin "installer under wine"
if [ -n "$installer" ]; then
  timeout 900 bash tests/windows/installer-test.sh "$installer" || failed "installer under wine"
else
  failed "installer under wine: there is no installer"
fi
end "installer under wine"

begin "windowed program end to end under wine"
WINEPREFIX=$build/wine-display timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash tests/windows/window-e2e-test.sh "$build" || failed "windowed program end to end"
end "windowed program end to end under wine"

# The end-to-end test has checked that a 32-bit library makes the service choose the
# 32-bit host, and that this machine refuses to start it; serving through it needs a
# machine that runs 32-bit programs.
begin "32-bit encoder host under wine"
reason="this machine cannot run 32-bit programs (32-bit wine cannot start), so doorlock-encoder-host32.exe is built and its form checked, and the service's start-up error naming it is tested, but no card is served through it"
echo "NOT RUN: $reason"
not_run+=("32-bit encoder host: $reason")
end "32-bit encoder host under wine"

echo "== Windows stages: $(($(date +%s) - script_start)) s"
for line in "${not_run[@]}"; do
  echo "== NOT RUN on this machine: $line" >&2
done
exit $status
