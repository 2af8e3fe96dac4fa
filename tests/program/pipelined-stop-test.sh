#!/usr/bin/env bash
# A stop while a client has many slow card issues queued on one kept connection and
# reads none of the replies: the program must end on its own with status 0 or 1, never
# by a signal, and no encoder call may follow the closing of the encoder's port.
#
#   pipelined-stop-test.sh BIN_DIR doorlock-interface|doorlock-service
#
# The simulated encoder takes DelayMs=1000 for each card operation; 40 IssueCard
# requests with KeepConnection are sent in one piece, SIGTERM follows two seconds
# later while the client still holds the connection. RUNS (default 3) repeats it.
set -euo pipefail

bin="$(cd "$1" && pwd)"
program="$2"
runs=${RUNS:-3}
run=""
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$run" ]; then rm -rf "$run"; fi
}
trap cleanup EXIT

fail() {
  echo "FAILED ($program): $*" >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"

for round in $(seq "$runs"); do
  run="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-stop.XXXXXX")"
  free_port || fail "no free port found"
  start_in_run_folder "$bin" "$program" 1000

  exec 3<>"/dev/tcp/127.0.0.1/$port"
  requests=""
  for room in $(seq 10 49); do requests+="$(issue_request "$room" | tr '\0' '\1')"; done
  printf '%s' "$requests" | tr '\1' '\0' >&3
  sleep 2
  started=$(date +%s)
  kill -TERM "$pid"
  if ! await bash -c "! kill -0 $pid 2>/dev/null"; then
    fail "round $round: the program did not end within 30 s of SIGTERM"
  fi
  status=0
  wait "$pid" || status=$?
  pid=""
  exec 3>&-
  [ "$status" -le 1 ] || fail "round $round: exit status $status (a signal or a crash)"

  journal="$(cat "$run/WrenSim.log")"
  closing="$(grep -n '^closecomm' <<<"$journal" | tail -n 1 | cut -d: -f1)"
  [ -n "$closing" ] || fail "round $round: the encoder's port was never closed"
  [ "$closing" -eq "$(wc -l <<<"$journal")" ] ||
    fail "round $round: encoder calls after closecomm: $(tail -n +"$((closing + 1))" <<<"$journal")"
  issued=$(grep -c '^makecard' <<<"$journal" || true)
  echo "round $round: exit status $status after $(($(date +%s) - started)) s;" \
    "$issued of 40 cards written before the port closed"
  rm -rf "$run"
  run=""
done
echo "passed: $program"
