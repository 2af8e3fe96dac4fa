# Shared by the end-to-end tests of the Windows programs under wine
# (tests/windows/*-test.sh). Source it after scripts/lib/program-run.sh; the caller
# sets `work` (its temporary folder, holding each program's standard error as
# NAME.err), `run` (the run folder), `port` (the program's port) and the array `pids`
# (what its clean-up kills), WINELOADER and WINESERVER (64-bit wine's loader and
# server), and for a test of the service under the Service Control Manager
# `service_name`. A caller whose failures show other files defines its own `fail` after
# sourcing this. It defines:
#   fail TEXT...          says what failed, shows the programs' standard error, the log,
#                         the encoder's journal and Option.ini, and exits with 1
#   start DIR NAME ARGS...  starts `$WINELOADER ARGS...` (64-bit wine) in DIR, standard
#                         error into $work/NAME.err; sets `pid`, the wine process of the
#                         program (the loader execs into it)
#   await_exit PID        waits up to 30 s for PID to end; sets `status`
#   exchange TEXT         sends request TEXT and a NUL on a new connection, as a PMS
#                         does; sets `reply` to the text before the reply's NUL (waits up
#                         to 30 s for it)
#   issue                 an IssueCard request (room A-03-12, guest 张三)
#   issue_read_erase      issues a card with `issue` (card 2 in a fresh run folder), reads
#                         it back with pms-request.exe from $run and erases it; `fail`
#                         when a reply is not a success
#   check_log_closed      the run folder's one log: GBK, every line ended by CRLF, the
#                         last the encoder port's closing; prints its summary
#   WINEDLLOVERRIDES      exported as winemenubuilder.exe=d: wine's menu builder would
#                         turn the prefix's folders and Start-menu shortcuts (the
#                         installer's) into menus and desktop entries in the user's own
#                         home (~/.config/menus, ~/.local/share), naming a prefix that
#                         the test removes
#   boot_prefix           makes or brings up to date the prefix WINEPREFIX and leaves one
#                         wine server running for it until `$WINESERVER -k`: a server
#                         left by an interrupted run is ended first, then wineboot -i
#                         (without wine's .NET and HTML engines, which nothing here
#                         uses; its output into $work/wineboot.out), wineserver -w,
#                         wineserver -p. In that order: a persistent server started
#                         before the boot ends up with two service managers, and
#                         services then fail to start. The server runs no program then:
#                         the next wine program starts wine's own services, which keep
#                         its standard output open for as long as the server runs, so
#                         its output goes to a file (not a pipe read to its end, such as
#                         wine_run's or a $(...))
#   wine_run ARGS...      runs `$WINELOADER ARGS...`; its standard output and error
#                         together, without the CRs
#   service_state         the state of the service $service_name that `sc query` tells
#                         (RUNNING, STOPPED, ...); empty when sc query fails
#   await_service_state STATE
#                         polls service_state every 0.25 s until it is STATE (up to
#                         60 s); false when it never is
#   service_exit_code FIELD
#                         the field FIELD of `sc query` (WIN32_EXIT_CODE,
#                         SERVICE_EXIT_CODE) as a number
#   wine_hosts            the process ids of the encoder hosts running under wine (their
#                         command lines begin with the Windows path), one a line
#   no_wine_host          true when none runs
#   begin STEP, passed STEP
#                         print the beginning of a step and, once it has passed, its time

export WINEDLLOVERRIDES=winemenubuilder.exe=d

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

# The first card of a fresh run folder (number 2), as a PMS uses it.
issue='<DoorRequest type="IssueCard"><RequestID></RequestID><RegisterId>e2e</RegisterId>'
issue+='<BuildingCode>A</BuildingCode><FloorCode>03</FloorCode><RoomCode>12</RoomCode>'
issue+='<GuestName>张三</GuestName><CheckInDate>2098-05-01</CheckInDate>'
issue+='<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2098-05-03</CheckOutDate>'
issue+='<CheckOutTime>12:00:00</CheckOutTime><IsCopy>False</IsCopy></DoorRequest>'

issue_read_erase() {
  exchange "$issue"
  echo "issue (/dev/tcp): $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "issue: $reply"

  reply="$(cd "$run" && "$WINELOADER" ./pms-request.exe -p "$port" -t 30 read 2>"$work/read.err" |
    tr -d '\r')" || fail "read (pms-request.exe): exit status $?: $reply"
  echo "read (pms-request.exe): $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "read: $reply"

  exchange '<DoorRequest type="EraseCard"></DoorRequest>'
  echo "erase (/dev/tcp): $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "erase: $reply"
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

boot_prefix() {
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w
  WINEDLLOVERRIDES="mscoree,mshtml=;$WINEDLLOVERRIDES" "$WINELOADER" wineboot -i >"$work/wineboot.out" 2>&1 ||
    fail "wineboot -i: $(cat "$work/wineboot.out")"
  "$WINESERVER" -w
  "$WINESERVER" -p
}

wine_run() { "$WINELOADER" "$@" 2>&1 | tr -d '\r'; }

service_state() {
  wine_run sc query "$service_name" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

await_service_state() {
  for _ in $(seq 240); do
    [ "$(service_state)" = "$1" ] && return 0
    sleep 0.25
  done
  return 1
}

service_exit_code() {
  wine_run sc query "$service_name" | sed -n "s/^ *$1 *: *\\([0-9]*\\).*/\\1/p"
}

wine_hosts() { pgrep -f '^[A-Za-z]:.*doorlock-encoder-host(32)?\.exe' || true; }
no_wine_host() { [ -z "$(wine_hosts)" ]; }

step_start=0
begin() {
  step_start=$(date +%s%N)
  echo "-- $1"
}
passed() {
  local ms=$((($(date +%s%N) - step_start) / 1000000))
  printf -- '-- passed: %s (%d.%d s)\n' "$1" $((ms / 1000)) $((ms % 1000 / 100))
}
