#!/usr/bin/env bash
# Runs a program under wine (the command line "$@": CTest's emulator, the program and
# its arguments) with its standard error written to a temporary file, which is copied to
# standard error once the program has ended; standard output and the exit status pass
# through.
#
# wine hands the Unix standard error of a program to every wine process that program
# starts, among them the desktop (explorer /desktop), which the first program with a
# window starts, even a hidden one, as Qt's event loop makes. The desktop lives until a
# second after the last program that uses it, so a pipe given as standard error stayed
# open that long: CTest, which reads a test's output to its end, then saw the test
# unfinished for as long as other windowed tests ran after it (20 s and more). A file
# held open by the desktop keeps nobody waiting.
set -uo pipefail
errors=$(mktemp)
show_errors() {
  cat "$errors" >&2
  rm -f "$errors"
}
trap show_errors EXIT
"$@" 2>"$errors"
