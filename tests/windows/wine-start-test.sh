#!/usr/bin/env bash
# How tests/windows/stderr-after-exit.sh (the runner of the unit tests under wine)
# shows a test program's failures, with three programs of the build:
#
#   never starts   doorlock_database_tests.exe copied into a folder without LIBPQ.dll:
#                  wine's loader ends it before its initialisers. The runner says so
#                  loudly, shows wine's own error lines (the DLL not found), runs it
#                  once more (said too) and fails.
#   fails          doorlock_database_tests.exe's PostgreSQL tests against a server that
#                  is not there: the program started and failed; its output is shown,
#                  with wine's lines under their heading, and it is not run again.
#   passes         doorlock_service_tests.exe: its output as it is, no line of wine's.
#   child          a stand-in test (a shell script) that started, but whose encoder host
#                  wine could not create ("cannot start ...: Internal error") the first
#                  time: said loudly, run once more, and its second run counts.
#
#   wine-start-test.sh BUILD_DIR       (BUILD_DIR: the Windows build, build-win64)
#
# WINELOADER names 64-bit wine's loader, WINEPREFIX a prefix whose server runs.
set -euo pipefail
build="$(cd "$1" && pwd)"
runner="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/stderr-after-exit.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
work="$(temp_folder wine-start)"
clean_up_at_exit "$work"

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# Runs the program $3 (and its arguments) from folder $1 through the runner as CTest
# does; its output into $work/NAME.out and .err (NAME: $2); sets `status`.
through_runner() {
  local folder=$1 name=$2
  shift 2
  status=0
  (cd "$folder" && "$runner" /usr/bin/env "WINEPREFIX=$WINEPREFIX" "WINELOADER=$WINELOADER" \
    "$WINELOADER" "$@") >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

mkdir "$work/no-libpq"
cp "$build/tests/doorlock_database_tests.exe" "$work/no-libpq/"
through_runner "$work/no-libpq" never ./doorlock_database_tests.exe --gtest_list_tests
[ "$status" -ne 0 ] || fail "never starts: exit status 0"
[ "$(grep -c '^WINE: THE PROGRAM NEVER STARTED' "$work/never.err")" -eq 2 ] ||
  fail "never starts: not said twice (the run and the one more)"
grep -q '^--- wine.s own error output' "$work/never.err" || fail "never starts: no wine lines"
grep -Eq '^[0-9a-f]{4}:err:module:import_dll Library LIBPQ.dll' "$work/never.err" ||
  fail "never starts: wine's line of the missing DLL is not shown"
echo "never starts: exit status $status; $(grep -m 1 '^WINE:' "$work/never.err")"
echo "  wine's line: $(grep -Em 1 '^[0-9a-f]{4}:err:module:import_dll' "$work/never.err")"

DOORLOCK_TEST_POSTGRES="host=127.0.0.1 port=1" through_runner "$build/tests" fails \
  ./doorlock_database_tests.exe --gtest_filter='*Postgre*'
[ "$status" -ne 0 ] || fail "fails: exit status 0"
grep -q 'FAILED TEST' "$work/fails.out" || fail "fails: the program's output is not shown"
! grep -q '^WINE:' "$work/fails.err" || fail "fails: taken for a program that never started"
[ "$(grep -c '^Running main()' "$work/fails.out")" -eq 1 ] || fail "fails: run more than once"
echo "fails: exit status $status, run once, its output and $(grep -Ec '^[0-9a-f]{4}:' \
  "$work/fails.err" || true) lines of wine's shown"

through_runner "$build/tests" passes ./doorlock_service_tests.exe
[ "$status" -eq 0 ] || fail "passes: exit status $status"
grep -q '^\[  PASSED  \]' "$work/passes.out" || fail "passes: the program's output is not shown"
! grep -Eq '^([0-9a-f]{4}:|--- wine|WINE:)' "$work/passes.err" ||
  fail "passes: lines of wine's shown"
echo "passes: exit status 0, no line of wine's"

cat >"$work/child.sh" <<'EOF_CHILD'
#!/usr/bin/env bash
# Started: the marker the runner names (a Windows path on Z:).
marker=${DOORLOCK_WINE_TEST_STARTED#Z:}
touch "${marker//\\//}"
if [ ! -e "$CHILD_TRIED" ]; then
  touch "$CHILD_TRIED"
  echo 'C++ exception with description "Cannot load the library: cannot start "Z:\t\doorlock-encoder-host.exe": Internal error" thrown in the test body.'
  exit 1
fi
echo '[  PASSED  ] 1 test.'
EOF_CHILD
status=0
CHILD_TRIED="$work/child.tried" "$runner" bash "$work/child.sh" >"$work/child.out" \
  2>"$work/child.err" || status=$?
[ "$status" -eq 0 ] || fail "child: exit status $status, not the second run's 0"
grep -q '^WINE: A PROGRAM THE TEST STARTS WAS NEVER CREATED' "$work/child.err" ||
  fail "child: not said"
[ "$(grep -c 'PASSED' "$work/child.out")" -eq 1 ] || fail "child: the second run is not shown"
echo "child: $(grep -m 1 '^WINE:' "$work/child.err")"
