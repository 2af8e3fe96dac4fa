# Shared by the end-to-end tests of the Windows programs under wine
# (tests/windows/*-e2e-test.sh). Source it after scripts/lib/program-run.sh; the caller
# sets `work` (its temporary folder, holding each program's standard error as
# NAME.err), `run` (the run folder), `port` (the program's port) and the array `pids`
# (what its clean-up kills). It defines:
#   fail TEXT...          says what failed, shows the programs' standard error, the log,
#                         the encoder's journal and Option.ini, and exits with 1
#   log_text              the run folder's log as UTF-8
#   start DIR NAME ARGS...  starts `$WINELOADER ARGS...` (64-bit wine) in DIR, standard
#                         error into $work/NAME.err; sets `pid`, the wine process of the
#                         program (the loader execs into it)
#   await_exit PID        waits up to 30 s for PID to end; sets `status`
#   exchange TEXT         sends request TEXT and a NUL on a new connection, as a PMS
#                         does; sets `reply` to the text before the reply's NUL (waits up
#                         to 30 s for it)
#   check_log_closed      the run folder's one log: GBK, every line ended by CRLF, the
#                         last the encoder port's closing; prints its summary

log_text() { iconv -f GBK -t UTF-8 "$run"/*.LOG; }

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  for log in "$run"/*.LOG; do
    [ -f "$log" ] && { echo "--- $log" >&2; log_text >&2 || true; }
  done
  [ -f "$run/WrenSim.log" ] && { echo "--- WrenSim.log" >&2; cat "$run/WrenSim.log" >&2; }
  [ -f "$run/Option.ini" ] && { echo "--- Option.ini" >&2; cat -A "$run/Option.ini" >&2; }
  exit 1
}

start() {
  local folder=$1 name=$2
  shift 2
  (cd "$folder" && exec "$WINELOADER" "$@" 2>"$work/$name.err" >/dev/null) &
  pid=$!
  pids+=("$pid")
}

await_exit() {
  await bash -c "! kill -0 $1 2>/dev/null" || fail "process $1 did not end within 30 s"
  status=0
  wait "$1" || status=$?
}

exchange() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to port $port"
  printf '%s\0' "$1" >&3
  reply=""
  IFS= read -r -d '' -t 30 reply <&3 || fail "no whole reply to: $1 (got: $reply)"
  exec 3>&- 3<&-
}

check_log_closed() {
  local logs lines crlf
  logs=("$run"/*.LOG)
  [ "${#logs[@]}" -eq 1 ] && [ -f "${logs[0]}" ] || fail "not one log file: ${logs[*]}"
  log_text >/dev/null || fail "the log is not GBK"
  lines=$(wc -l <"${logs[0]}")
  crlf=$(grep -c $'\r$' "${logs[0]}" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$crlf of $lines log lines end with CRLF"
  [[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] ||
    fail "the log does not end with the port's closing"
  echo "log ${logs[0]##*/}: $lines lines, all CRLF, GBK, last: $(log_text | tail -n 1 | tr -d '\r')"
}
