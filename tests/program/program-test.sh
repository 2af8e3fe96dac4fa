#!/usr/bin/env bash
# The program doorlock-interface as an operator runs it on a machine without a
# display: copied with Client.db (and the simulated encoder library) into a fresh run
# folder, started from another working folder with neither DISPLAY nor
# WAYLAND_DISPLAY set, stopped with SIGTERM.
#
#   program-test.sh BIN_DIR serve       issues a card through the socket, then SIGTERM:
#                                       exit status 0, the port closed, the encoder's
#                                       port closed (simulator's journal and the log)
#   program-test.sh BIN_DIR no-encoder  without libWrenDll.so: the error box naming it,
#                                       written to standard error as one line "提示: ..."
#                                       and answered at once (nobody could answer it);
#                                       the program ends by itself with exit status 1
#                                       and never listens; prints how long it took
set -euo pipefail

bin="$(cd "$1" && pwd)"
case_name="$2"
run="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-program.XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- standard error of the program" >&2
  cat "$run/stderr" >&2 || true
  for log in "$run"/*.LOG; do
    [ -f "$log" ] && { echo "--- $log" >&2; iconv -f GBK -t UTF-8 "$log" >&2 || true; }
  done
  [ -f "$run/WrenSim.log" ] && { echo "--- WrenSim.log" >&2; cat "$run/WrenSim.log" >&2; }
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"


# Waits for the program to end and sets its exit status in `status`.
await_exit() {
  await bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end within 30 s"
  status=0
  wait "$pid" || status=$?
  pid=""
}

free_port || fail "no free port found"

cp "$bin/doorlock-interface" "$bin/Client.db" "$run/"
if [ "$case_name" = serve ]; then cp "$bin/libWrenDll.so" "$run/"; fi
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"

started=$(date +%s%N)
(cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run/doorlock-interface" \
  >/dev/null 2>"$run/stderr") &
pid=$!

case "$case_name" in
serve)
  await listening "$port" || fail "the program does not listen on port $port"
  grep -q "offscreen platform" "$run/stderr" || fail "no word of the offscreen platform"

  reply="$("$bin/pms-request" -p "$port" -t 30 issue --building A --floor 03 --room 12 \
    --guest "张三" --checkin "2008-05-01 14:00:00" --checkout "2008-05-03 12:00:00")" ||
    fail "issue: $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "issue: $reply"

  kill -TERM "$pid"
  await_exit
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  ! listening "$port" || fail "port $port still open"
  [ "$(tail -n 1 "$run/WrenSim.log")" = "closecomm -> 0" ] || fail "the encoder's port was not closed last"
  log="$(iconv -f GBK -t UTF-8 "$run"/*.LOG)"
  [[ "$log" == *"房间(12)发卡成功"* ]] || fail "no card issue in the log"
  [[ "$(printf '%s\n' "$log" | tail -n 1)" == *" 串口关闭成功COM1"* ]] ||
    fail "the log does not end with the port's closing"
  ;;
no-encoder)
  # It must end by itself: polled for at most 5 s, never signalled.
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    ! listening "$port" || fail "the program listens without its encoder library"
    sleep 0.1
  done
  ended=$(date +%s%N)
  kill -0 "$pid" 2>/dev/null && fail "the program still runs 5 s after its start"
  status=0
  wait "$pid" || status=$?
  pid=""
  echo "no-encoder: the program ended by itself after $(((ended - started) / 1000000)) ms" \
    "(polled every 0.1 s)"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -q "^提示: .*libWrenDll.so" "$run/stderr" || fail "no error box naming libWrenDll.so"
  [ "$(grep -c "^提示: " "$run/stderr")" -eq 1 ] || fail "not exactly one message box line"
  ! listening "$port" || fail "the program listens without its encoder library"
  ;;
*)
  echo "usage: $0 BIN_DIR serve|no-encoder" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
