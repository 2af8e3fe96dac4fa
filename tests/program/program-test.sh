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
#   program-test.sh BIN_DIR no-encoder-offscreen, no-encoder-minimal
#                                       the same with QT_QPA_PLATFORM set to that platform
#                                       by the caller: nobody sees its boxes either
#   program-test.sh BIN_DIR second-instance
#                                       the program kept apart from its run folder
#                                       (--run-folder); a second start on the same folder
#                                       ends at once with status 1, saying the folder is
#                                       in use, and the first one serves on
#   program-test.sh BIN_DIR unreadable-settings
#                                       Option.ini that is there but cannot be read (a
#                                       folder): the error box naming it, status 1, never
#                                       listening
set -euo pipefail

bin="$(cd "$1" && pwd)"
case_name="$2"
fail() {
  echo "FAILED: $*" >&2
  show_run_folder "$run" "$run"/stderr*
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder program)"
pid=""
clean_up_at_exit "$run"

# Waits for the program to end and sets its exit status in `status`.
await_exit() {
  await bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end within 30 s"
  status=0
  wait "$pid" || status=$?
  pid=""
}

free_port || fail "no free port found"

# The program and its run folder: one folder, or two with --run-folder.
program_dir="$run"
args=()
if [ "$case_name" = second-instance ]; then
  program_dir="$run/program"
  mkdir "$program_dir"
  args=(--run-folder "$run")
fi
cp "$bin/doorlock-interface" "$bin/doorlock-encoder-host" "$program_dir/"
cp "$bin/Client.db" "$run/"
case "$case_name" in serve | second-instance) cp "$bin/libWrenDll.so" "$run/" ;; esac
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"
platform=()
case "$case_name" in
no-encoder-offscreen) platform=(QT_QPA_PLATFORM=offscreen) ;;
no-encoder-minimal) platform=(QT_QPA_PLATFORM=minimal) ;;
unreadable-settings)
  rm "$run/Option.ini"
  mkdir "$run/Option.ini"
  ;;
esac

started=$(date +%s%N)
(cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${platform[@]}" \
  "$program_dir/doorlock-interface" "${args[@]}" >/dev/null 2>"$run/stderr") &
pid=$!

# Issues a card through the socket; the reply must carry card number $1.
issue_card() {
  reply="$("$bin/pms-request" -p "$port" -t 30 issue --building A --floor 03 --room 12 \
    --guest "张三" --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00")" ||
    fail "issue: $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>$1</CardNo>"* ]] || fail "issue: $reply"
}

# Waits (at most 5 s, never signalling it) for the program to end by itself and checks
# that it never listened (unless another instance does: $1 = other-listens); sets
# `status`, prints how long it took.
await_own_end() {
  local check_port=yes
  [ "${1:-}" = other-listens ] && check_port=no
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    [ "$check_port" = no ] || ! listening "$port" || fail "the program listens"
    sleep 0.1
  done
  ended=$(date +%s%N)
  kill -0 "$pid" 2>/dev/null && fail "the program still runs 5 s after its start"
  status=0
  wait "$pid" || status=$?
  pid=""
  echo "$case_name: the program ended by itself after $(((ended - started) / 1000000)) ms" \
    "(polled every 0.1 s)"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  [ "$check_port" = no ] || ! listening "$port" || fail "the program listens"
}

case "$case_name" in
serve)
  await listening "$port" || fail "the program does not listen on port $port"
  grep -q "offscreen platform" "$run/stderr" || fail "no word of the offscreen platform"

  issue_card 2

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
no-encoder | no-encoder-offscreen | no-encoder-minimal)
  await_own_end
  grep -q "^提示: .*libWrenDll.so" "$run/stderr" || fail "no error box naming libWrenDll.so"
  [ "$(grep -c "^提示: " "$run/stderr")" -eq 1 ] || fail "not exactly one message box line"
  ;;
unreadable-settings)
  await_own_end
  grep -q "^提示: Cannot read the settings file \"$run/Option.ini\": not a regular file" \
    "$run/stderr" || fail "no error box naming Option.ini"
  [ ! -e "$run/WrenSim.log" ] || fail "the encoder was opened"
  ;;
second-instance)
  await listening "$port" || fail "the program does not listen on port $port"
  [ ! -e "$program_dir/Option.ini" ] || fail "a file was made beside the program"
  first=$pid
  journal_before="$(cat "$run/WrenSim.log")"
  started=$(date +%s%N)
  (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$program_dir/doorlock-interface" --run-folder "$run" >/dev/null 2>"$run/stderr2") &
  pid=$!
  await_own_end other-listens
  grep -q "^提示: The run folder \"$run\" is in use" "$run/stderr2" ||
    { cat "$run/stderr2" >&2; fail "the second start did not say that the folder is in use"; }
  [ "$(cat "$run/WrenSim.log")" = "$journal_before" ] || fail "the second start used the encoder"
  pid=$first
  issue_card 2
  kill -TERM "$pid"
  await_exit
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  ;;
*)
  echo "usage: $0 BIN_DIR serve|no-encoder|no-encoder-offscreen|no-encoder-minimal|second-instance|unreadable-settings" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
