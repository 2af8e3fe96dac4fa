#!/usr/bin/env bash
# The Windows service program doorlock-service.exe under wine, end to end: a run folder
# with a Chinese name (doorlock-service.exe, pms-request.exe, the simulated encoder
# WrenDll.dll, libpq.dll, an empty Client.db and an Option.ini naming a free port), a
# card issued, read and erased over loopback, and the stop by Ctrl+C.
#
#   service-e2e-test.sh BUILD_DIR
#
# BUILD_DIR is the Windows build (build-win64): its bin/ holds the programs, the
# libraries and Client.db, all of which the run folder gets. WINEPREFIX names the wine
# prefix (a wine server should run for it already, or each wine start makes one);
# WINELOADER the 64-bit wine loader (by default Debian's /usr/lib/wine/wine64, called
# directly: the `wine` wrapper would prefer 32-bit wine). Cases, in one run:
#   own-folder  the service started in the run folder without --run-folder; issue over
#               a bash /dev/tcp connection (the Linux client), read with the Windows
#               pms-request.exe, erase over /dev/tcp; SIGINT to the wine process (which
#               wine turns into the console's Ctrl+C event): exit status 0, the port
#               closed, the stop line; the log in GBK with CRLF line ends, the card
#               issue in it, its last line the encoder port's closing; the encoder's
#               journal ends with closecomm; Option.ini in CRLF lines with the card
#               counter CurrentCardNo
#   run-folder  the service started from another folder with --run-folder naming the
#               Chinese folder (the argument read as UTF-8): it serves from there, the
#               card counter going on from the Option.ini there
#   host-killed the encoder host (doorlock-encoder-host.exe, which runs the 64-bit
#               library) killed between two requests: the next request is served, by a
#               new host that opened the port again, and the log says so
#   hung-call   a call that does not return (the simulator's Hang.readcard) with
#               CallTimeoutSeconds=2: the read fails (500) after the time-out, the log
#               names the call and the seconds; the next read is served
#   second-ctrl-c  a Ctrl+C while an encoder operation holds the shut-down up, then a
#               second one: the process ends at once, with STATUS_CONTROL_C_EXIT, and
#               no encoder host is left (the job object ends it with the service)
#   host32      with a 32-bit WrenDll.dll (LIBRARY32) in the folder the service chooses
#               doorlock-encoder-host32.exe; a machine that runs no 32-bit programs
#               refuses to start it: the start-up fails with status 1 and an error
#               naming that host and the reason
#
#   service-e2e-test.sh BUILD_DIR LIBRARY32
set -euo pipefail

build="$(cd "$1" && pwd)"
library32="$2"
bin="$build/bin"
export WINEDEBUG=-all
export WINELOADER=${WINELOADER:-/usr/lib/wine/wine64}
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-run.sh"
work="$(temp_folder e2e)"
pids=()
# A host that a failed case left behind would fail the next tests' checks too.
clean_up_at_exit "$work" 'for p in $(wine_hosts); do kill -KILL "$p" 2>/dev/null || true; done'
run="$work/门锁运行"
mkdir "$run"

for f in doorlock-service.exe pms-request.exe WrenDll.dll libpq.dll Client.db; do
  [ -f "$bin/$f" ] || fail "$bin/$f is missing"
done
cp "$bin"/*.exe "$bin"/*.dll "$bin/Client.db" "$run/"
free_port || fail "no free port found"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nListenAddress=127.0.0.1\r\n' "$port" >"$run/Option.ini"
start_line="门锁接口监听服务器已经启动... (port $port)"
stop_line="接口监听服务器已经停止。"

# --- own-folder
echo "run folder: $run, port $port"
started=$(date +%s)
start "$run" service ./doorlock-service.exe
await listening "$port" || fail "the service does not listen on port $port within 30 s"
echo "listening after $(($(date +%s) - started)) s"
[ "$(head -n 1 "$work/service.err" | tr -d '\r')" = "$start_line" ] || fail "no start line with the port"

issue_read_erase

kill -INT "$pid"
await_exit "$pid"
echo "SIGINT: exit status $status"
[ "$status" -eq 0 ] || fail "exit status $status after SIGINT"
! listening "$port" || fail "port $port still open"
[ "$(tr -d '\r' <"$work/service.err")" = "$start_line"$'\n'"$stop_line" ] ||
  fail "standard error is not the start line and the stop line"
[ "$(tail -n 1 "$run/WrenSim.log" | tr -d '\r')" = "closecomm -> 0" ] ||
  fail "the encoder's journal does not end with closecomm -> 0"

check_log_closed
gbk_issued="$(printf '房间(12)发卡成功' | iconv -f UTF-8 -t GBK)"
grep -qF "$gbk_issued" "$run"/*.LOG || fail "the log holds no GBK bytes of 房间(12)发卡成功"

iconv -f GBK -t UTF-8 "$run/Option.ini" >/dev/null || fail "Option.ini is not GBK"
lines=$(wc -l <"$run/Option.ini")
crlf=$(grep -c $'\r$' "$run/Option.ini" || true)
[ "$crlf" -eq "$lines" ] || fail "$crlf of $lines lines of Option.ini end with CRLF"
grep -qx $'CurrentCardNo=2\r' "$run/Option.ini" || fail "Option.ini holds no CurrentCardNo=2"
echo "Option.ini: $lines lines, all CRLF, CurrentCardNo=2"
echo "passed: own-folder"

# --- run-folder: from another folder, the Chinese folder named on the command line
rm -f "$run"/*.LOG
start "$work" service2 "$run/doorlock-service.exe" --run-folder "$run"
await listening "$port" || fail "--run-folder: the service does not listen on port $port"
exchange "$issue"
echo "issue (/dev/tcp): $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>3</CardNo>"* ]] ||
  fail "--run-folder: issue (the counter goes on from Option.ini's 2): $reply"
kill -INT "$pid"
await_exit "$pid"
[ "$status" -eq 0 ] || fail "--run-folder: exit status $status after SIGINT"
[[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] ||
  fail "--run-folder: the log in the named folder does not end with the port's closing"
echo "passed: run-folder"

# --- host-killed: between two requests, the host is killed
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nListenAddress=127.0.0.1\r\n[Encoder]\r\nCallTimeoutSeconds=2\r\n' "$port" \
  >"$run/Option.ini"
start "$run" service4 ./doorlock-service.exe
await listening "$port" || fail "host-killed: the service does not listen on port $port"
exchange "$issue"
[[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "host-killed: first issue: $reply"
mapfile -t before < <(wine_hosts)
[ "${#before[@]}" -eq 1 ] || fail "host-killed: ${#before[@]} encoder hosts run, expected 1"
kill -KILL "${before[0]}"
await bash -c "! kill -0 ${before[0]} 2>/dev/null" || fail "host-killed: the host did not end"
exchange "$issue"
echo "issue after the host was killed: $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "host-killed: issue: $reply"
log_text | grep -q "编码器主机已重新启动.*重新打开串口 r=0" ||
  fail "host-killed: the log does not say that the host was started again"
echo "passed: host-killed"

# --- hung-call: readcard never returns; CallTimeoutSeconds=2
printf '[Encoder]\r\nHang.readcard=1\r\n' >"$run/WrenSim.ini"
started=$(date +%s)
exchange '<DoorRequest type="ReadCard"></DoorRequest>'
echo "read with a hung encoder call: $reply after $(($(date +%s) - started)) s"
[[ "$reply" == *"<ResultCode>500</ResultCode>"* ]] || fail "hung-call: read: $reply"
log_text | grep -q "编码器主机调用readcard在2秒内未返回" || fail "hung-call: no line naming the call"
log_text | grep -q "读卡失败, r=-1000" || fail "hung-call: no failure line with the host's status"
: >"$run/WrenSim.ini"
exchange '<DoorRequest type="ReadCard"></DoorRequest>'
[[ "$reply" == *"<ResultCode>"[25]"00</ResultCode>"* ]] || fail "hung-call: the next read: $reply"
log_text | tail -n 8 | grep -q "编码器主机已重新启动" || fail "hung-call: no new host for the next read"
kill -INT "$pid"
await_exit "$pid"
[ "$status" -eq 0 ] || fail "hung-call: exit status $status after SIGINT"
await no_wine_host || fail "an encoder host outlived the service: $(wine_hosts)"
echo "passed: hung-call"

# --- second-ctrl-c: each card operation of the encoder takes 30 s, within the default
# call time-out (60 s), so the host still sits in the call at the second Ctrl+C
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nListenAddress=127.0.0.1\r\n' "$port" >"$run/Option.ini"
printf '[Encoder]\r\nDelayMs=30000\r\n' >"$run/WrenSim.ini"
start "$run" service3 ./doorlock-service.exe
await listening "$port" || fail "second-ctrl-c: the service does not listen on port $port"
send_erase() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port" || { echo "cannot connect" >"$work/erase.err"; exit 1; }
    printf '%s\0' '<DoorRequest type="EraseCard"></DoorRequest>' >&3 && sleep 60) 2>/dev/null &
  pids+=("$!")
}
send_erase
if ! await grep -q "EraseCard" "$run"/*.LOG; then
  # Seen once under wine on a loaded machine: the request was not in the log after 30 s.
  # Said loudly, and the request is made once more on a new connection.
  echo "NOTE: second-ctrl-c: the erase request was not logged within 30 s" \
    "($(cat "$work/erase.err" 2>/dev/null || echo "connected")); sending it again" >&2
  send_erase
  await grep -q "EraseCard" "$run"/*.LOG || fail "second-ctrl-c: the request did not arrive"
fi
sleep 0.5
kill -INT "$pid"
await grep -qx "$stop_line"$'\r\\?' "$work/service3.err" || fail "second-ctrl-c: no stop line"
kill -0 "$pid" 2>/dev/null || fail "ended before the encoder was done: nothing to test"
kill -INT "$pid"
await_exit "$pid"
echo "second Ctrl+C: exit status $status"
# STATUS_CONTROL_C_EXIT, of which the shell sees the low byte.
[ "$status" -eq $((0xC000013A & 0xFF)) ] ||
  fail "second-ctrl-c: exit status $status, expected the end by Ctrl+C ($((0xC000013A & 0xFF)))"
[ "$(tail -n 1 "$run/WrenSim.log")" != "closecomm -> 0" ] ||
  fail "second-ctrl-c: the encoder's port was closed: the shut-down was not cut short"
# Within 10 s: the host sits in a 30-s encoder call, so only its end with the service
# (job object, parent watch) can end it that soon.
for _ in $(seq 100); do no_wine_host && break; sleep 0.1; done
no_wine_host || fail "second-ctrl-c: an encoder host outlived the service: $(wine_hosts)"
echo "passed: second-ctrl-c"

# --- host32: a 32-bit library in the folder
rm -f "$run/WrenSim.ini"
cp "$library32" "$run/WrenDll.dll"
start "$run" service5 ./doorlock-service.exe
await_exit "$pid"
echo "32-bit library: exit status $status: $(tr -d '\r' <"$work/service5.err")"
[ "$status" -eq 1 ] || fail "host32: exit status $status, expected 1"
grep -q 'Cannot load the library ".*WrenDll.dll": .*doorlock-encoder-host32.exe' "$work/service5.err" ||
  fail "host32: the start-up error does not name doorlock-encoder-host32.exe"
! listening "$port" || fail "host32: port $port listens"
echo "passed: host32 (the start-up error; serving through the 32-bit host needs a machine that runs 32-bit programs)"
