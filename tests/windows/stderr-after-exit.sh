#!/usr/bin/env bash
# Runs a program under wine (the command line "$@": CTest's emulator, the program and
# its arguments) with its standard output and error written to temporary files, which
# are copied to standard output and error once the program has ended; the exit status
# passes through.
#
# wine hands the Unix standard error of a program to every wine process that program
# starts, among them the desktop (explorer /desktop), which the first program with a
# window starts, even a hidden one, as Qt's event loop makes. The desktop lives until a
# second after the last program that uses it, so a pipe given as standard error stayed
# open that long: CTest, which reads a test's output to its end, then saw the test
# unfinished for as long as other windowed tests ran after it (20 s and more). A file
# held open by the desktop keeps nobody waiting.
#
# wine's own error lines (WINEDEBUG=-all,err+all: the loader's, a library that did not
# load or whose initialiser failed) are kept apart from the program's and shown after
# its output when it fails, under "--- wine's own error output"; a program that passes
# shows none. The programs it starts get WINEDEBUG=-all (tests/support/
# WineTestStart.cpp): the tests compare what the encoder host writes to its standard
# error exactly.
#
# A test program that ends with a failure before it started (it never got past wine's
# loader to its own initialisers: tests/support/WineTestStart.cpp creates the file
# DOORLOCK_WINE_TEST_STARTED names) says so on standard error with wine's lines and is
# run once more; a program that started is never run again, but for one thing: a
# program it starts itself (the encoder host) that wine could not create
# (CreateProcess failing with "Internal error" under a heavy load, before that program
# ran any code): the test then says so and runs once more as well.
set -uo pipefail
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all,err+all
# wine's lines begin with the thread's number and their class.
wine_line='^[0-9a-f]{4}:(err|fixme|warn|trace):'

# Runs the program once; sets `status`, and `started` when it got to its initialisers.
run() {
  rm -f "$work/started"
  DOORLOCK_WINE_TEST_STARTED="Z:${work//\//\\}\\started" "$@" >"$work/out" 2>"$work/err"
  status=$?
  started=
  [ ! -e "$work/started" ] || started=1
}

# The program's own lines of standard error, then (when it failed) wine's.
show() {
  cat "$work/out"
  grep -Ev "$wine_line" "$work/err" >&2
  if [ "$status" -ne 0 ] && grep -Eq "$wine_line" "$work/err"; then
    echo "--- wine's own error output (WINEDEBUG=$WINEDEBUG):" >&2
    grep -E "$wine_line" "$work/err" >&2
  fi
}

# "exit status N", with the signal that ended it (wine's loader ended by one).
ending() {
  if [ "$status" -gt 128 ]; then
    echo "exit status $status: signal $((status - 128))"
  else
    echo "exit status $status"
  fi
}

# Whether the failed run's output names a program that wine could not create.
child_never_created() {
  grep -qE 'cannot start "[^"]*": Internal error' "$work/out" "$work/err"
}

run "$@"
if [ "$status" -ne 0 ] && [ -z "$started" ]; then
  show
  echo "WINE: THE PROGRAM NEVER STARTED ($(ending), before its own initialisers):" \
    "running it once more: $*" >&2
  run "$@"
  [ -n "$started" ] || echo "WINE: THE PROGRAM NEVER STARTED, AGAIN ($(ending))" >&2
elif [ "$status" -ne 0 ] && child_never_created; then
  show
  echo "WINE: A PROGRAM THE TEST STARTS WAS NEVER CREATED (CreateProcess: Internal error):" \
    "running the test once more: $*" >&2
  run "$@"
fi
show
exit "$status"
