#!/usr/bin/env bash
# doorlock-service.exe as a Windows service under wine's Service Control Manager, end
# to end, in a wine prefix of its own (a service of a prefix starts with it, so the
# unit tests' prefix must never hold one):
#
#   scm-e2e-test.sh BUILD_DIR
#
# BUILD_DIR is the Windows build (build-win64): its bin/ holds doorlock-service.exe,
# the encoder host, WrenDll.dll, libpq.dll and the defaults folder, which the test
# copies into a program folder of its own, as an installation has them. The prefix is
# made in a temporary folder and booted in the order wine needs (wineboot -i,
# wineserver -w, then wineserver -p: the other order starts two service managers and
# starts fail). The data folder has a Chinese name and holds at first only an
# Option.ini naming a free port and a WrenDll.dll that is no library at all (as anyone
# who may write the data folder could put there): the service loads the encoder
# library from its program folder only, so a card is served all the same, by the
# simulator of the program folder. Steps, in one run, each with its time:
#   install     doorlock-service.exe install --start demand --run-folder DATA: the
#               service is registered, STOPPED, with DATA on its command line
#   start       sc start, then sc query polled until RUNNING (net start would report
#               success even for a service that failed); Client.db made from the
#               defaults, Option.ini kept
#   serve       a card issued, read and erased over loopback, through the program
#               folder's WrenDll.dll (its journal there), never the data folder's
#   stop        net stop, sc query polled until STOPPED with exit code 0; the stop
#               line and then the port's closing in the log; no encoder host left
#   port-in-use the port taken by another program: net start, the service ends as
#               STOPPED with the service-specific exit code 1 (sc query); the reason in
#               the log (the event log entry is written, but wine keeps none to read)
#   twice       install again: exit status 4 and a line saying it is installed
#   uninstall   the service gone (sc query fails), the data folder unchanged
#   not-installed  uninstall again: exit status 5 and a line saying so
#
# wine never sends a service SHUTDOWN and `wineserver -k` kills services without a
# stop: the prefix is ended only after the service has stopped.
set -euo pipefail

build="$(cd "$1" && pwd)"
export WINEDEBUG=-all
export WINELOADER=${WINELOADER:-/usr/lib/wine/wine64}
export WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
work="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-scm.XXXXXX")"
bin="$work/program"
export WINEPREFIX="$work/prefix"
data="$work/门锁数据"
# The service's run folder (wine-run.sh's `run`).
run=$data
service_name=DoorlockInterface
listener=""
cleanup() {
  [ -z "$listener" ] || kill -KILL "$listener" 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-run.sh"

fail() {
  echo "FAILED: $*" >&2
  show_run_folder "$data" "$work"/*.out >&2
  exit 1
}

service() { "$WINELOADER" "$bin/doorlock-service.exe" "$@"; }
# Every file of the data folder with its checksum, for "unchanged".
listing() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

mkdir -p "$bin/defaults"
for f in doorlock-service.exe doorlock-encoder-host.exe WrenDll.dll libpq.dll defaults/Client.db \
  defaults/Option.ini; do
  [ -f "$build/bin/$f" ] || fail "$build/bin/$f is missing"
  cp "$build/bin/$f" "$bin/$f"
done
no_wine_host || fail "an encoder host runs before the test: $(wine_hosts)"

begin "wine prefix"
mkdir -p "$data"
boot_prefix
passed "wine prefix"

printf 'not a library\r\n' >"$data/WrenDll.dll"
free_port || fail "no free port found"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$data/Option.ini"
start_line="门锁接口监听服务器已经启动... (port $port)"
stop_line="接口监听服务器已经停止。"

begin install
service install --start demand --run-folder "$data" >"$work/install.out" 2>&1 ||
  fail "install: exit status $?"
cat "$work/install.out"
[ "$(service_state)" = STOPPED ] || fail "install: the service is not STOPPED: $(service_state)"
grep -q "data folder .*门锁数据" "$work/install.out" || fail "install does not name the data folder"
passed install

begin start
# sc says why a start failed only on wine's error channel ("failed to start service
# N", N the system's error code).
sc_start() { WINEDEBUG=err+all wine_run sc start "$service_name" >"$work/start.out"; }
if ! sc_start; then
  # Once, in a fresh run on a new machine, the very first start failed within a second
  # without the service having written a line; every start tried since has succeeded.
  # Such a start is tried once more, and said so, with what it left behind.
  {
    echo "sc start failed once: $(cat "$work/start.out")"
    wine_run sc query "$service_name"
    echo "the data folder: $(ls -A "$data" | tr '\n' ' ')"
  } >&2
  await_service_state STOPPED || fail "start: not STOPPED after a failed start: $(service_state)"
  sc_start || fail "sc start, a second time: $(cat "$work/start.out")"
  echo "sc start: the second start succeeded" >&2
fi
await_service_state RUNNING || fail "start: not RUNNING within 60 s: $(service_state)"
listening "$port" || fail "start: RUNNING, but port $port does not listen"
[ -f "$data/Client.db" ] || fail "start: no Client.db made from the defaults"
cmp -s "$data/Client.db" "$bin/defaults/Client.db" || fail "start: Client.db is not the default one"
grep -q "DoorlockPortNo=$port" "$data/Option.ini" || fail "start: Option.ini was replaced"
log_text | grep -qF "$start_line" || fail "start: no start line in the log"
passed start

begin serve
exchange "$(issue_request 12 | tr -d '\0')"
echo "issue: $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "issue: $reply"
exchange '<DoorRequest type="ReadCard"></DoorRequest>'
echo "read: $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "read: $reply"
exchange '<DoorRequest type="EraseCard"></DoorRequest>'
echo "erase: $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "erase: $reply"
[ -n "$(wine_hosts)" ] || fail "serve: no encoder host runs"
grep -q "^makecard " "$bin/WrenSim.log" || fail "serve: the program folder's encoder library made no card"
[ ! -e "$data/WrenSim.log" ] || fail "serve: an encoder library of the data folder was called"
passed serve

begin stop
wine_run net stop "$service_name" >"$work/stop.out" || true
await_service_state STOPPED || fail "stop: not STOPPED within 60 s: $(service_state)"
[ "$(service_exit_code WIN32_EXIT_CODE)" = 0 ] ||
  fail "stop: exit code $(service_exit_code WIN32_EXIT_CODE)"
! listening "$port" || fail "stop: port $port still listens"
log_text | tail -n 2 | head -n 1 | grep -qF "$stop_line" || fail "stop: no stop line before the last"
[[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] || fail "stop: the log does not end with the port's closing"
await no_wine_host || fail "stop: an encoder host outlived the service: $(wine_hosts)"
grep -qx $'CurrentCardNo=2\r' "$data/Option.ini" || fail "stop: Option.ini holds no CurrentCardNo=2"
passed stop

begin port-in-use
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); time.sleep(300)' "$port" &
listener=$!
await listening "$port" || fail "port-in-use: the port could not be taken"
lines_before=$(log_text | wc -l)
wine_run net start "$service_name" >"$work/net-start.out" || true
await_service_state STOPPED || fail "port-in-use: not STOPPED within 60 s: $(service_state)"
# ERROR_SERVICE_SPECIFIC_ERROR, and the program's exit status for a failed start.
[ "$(service_exit_code WIN32_EXIT_CODE)" = 1066 ] ||
  fail "port-in-use: WIN32_EXIT_CODE $(service_exit_code WIN32_EXIT_CODE), expected 1066"
[ "$(service_exit_code SERVICE_EXIT_CODE)" = 1 ] ||
  fail "port-in-use: SERVICE_EXIT_CODE $(service_exit_code SERVICE_EXIT_CODE), expected 1"
log_text | tail -n +"$((lines_before + 1))" | grep -q "提示: .*$port" ||
  fail "port-in-use: the reason is not in the log"
echo "sc query: WIN32_EXIT_CODE 1066, SERVICE_EXIT_CODE 1; log: $(log_text | grep "提示: " | tail -n 1 | tr -d '\r')"
await no_wine_host || fail "port-in-use: an encoder host outlived the service: $(wine_hosts)"
kill -KILL "$listener"
wait "$listener" 2>/dev/null || true
listener=""
passed port-in-use

begin twice
status=0
service install --start demand --run-folder "$data" >"$work/twice.out" 2>&1 || status=$?
cat "$work/twice.out"
[ "$status" -eq 4 ] || fail "install twice: exit status $status, expected 4"
grep -q "installed already" "$work/twice.out" || fail "install twice: no clear error"
passed twice

begin uninstall
before=$(listing)
service uninstall >"$work/uninstall.out" 2>&1 || fail "uninstall: exit status $?"
cat "$work/uninstall.out"
! wine_run sc query "$service_name" >"$work/query.out" || fail "uninstall: sc query still finds the service"
[ -z "$(service_state)" ] || fail "uninstall: the service is still there: $(service_state)"
[ "$(listing)" = "$before" ] || fail "uninstall: the data folder changed"
passed uninstall

begin not-installed
status=0
service uninstall >"$work/not-installed.out" 2>&1 || status=$?
cat "$work/not-installed.out"
[ "$status" -eq 5 ] || fail "uninstall when not installed: exit status $status, expected 5"
grep -q "is not installed" "$work/not-installed.out" || fail "uninstall when not installed: no clear error"
passed not-installed

echo "passed: the service under the Service Control Manager"
