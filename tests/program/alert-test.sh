#!/usr/bin/env bash
# The alerts of a program (the service or the windowed program) as administrators see
# them, each once when it starts and once when it ends: in the log, and for the service
# on standard error too (the journal under systemd); the window writes none there.
#   - the FIAS link towards a port where nobody listens, [Status] LinkDownAlertMinutes=0:
#     "down since" once; the PMS-side stand-in fias-pms comes: "linked again" once;
#   - the encoder host killed before three cards: "restarted 3 times" once;
#   - the encoder slower than [Encoder] CallTimeoutSeconds=1: "not answering" once;
#     then a card cut: "answers again" once.
#
#   alert-test.sh BIN_DIR PROGRAM
set -euo pipefail

bin="$(cd "$1" && pwd)"
program=$2
fail() {
  echo "FAILED: $*" >&2
  [ -f "$run/pms.out" ] && { echo "--- fias-pms"; cat "$run/pms.out" "$run/pms.err"; } >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder alert)"
pid=""
pids=()
clean_up_at_exit "$run"

issue() {
  "$run/pms-request" --port "$port" --timeout 30 issue --room "$1" \
    --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00" >/dev/null 2>&1 || true
}
# How often the log has the entry LINE (UTF-8, whole after the time stamp).
in_log() { log_text | sed 's/^[0-9-]* [0-9:]* //' | tr -d '\r' | grep -cxF -- "$1" || true; }
# How often standard error has the line that starts with TEXT.
on_stderr() { grep -c -- "^$1" "$run/stderr" || true; }
# The alert is said once in the log (LOG_LINE, a whole entry or, ending in *, its
# start) and, for the service, once on standard error (a line that starts with
# TEXT); the window says nothing there.
said_once() {
  local log_line=$1 text=$2 log_count
  if [[ "$log_line" == *'*' ]]; then
    log_count=$(log_text | sed 's/^[0-9-]* [0-9:]* //' | grep -c -- "^${log_line%\*}" || true)
  else
    log_count=$(in_log "$log_line")
  fi
  [ "$log_count" = 1 ] || fail "the log has \"$log_line\" $log_count times, not once"
  local expected=1
  [ "$program" = doorlock-service ] || expected=0
  [ "$(on_stderr "$text")" = "$expected" ] ||
    fail "standard error has \"$text\" $(on_stderr "$text") times, not $expected"
}
await_log() { await bash -c "cat '$run'/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8 | grep -q -- '$1'"; }

free_port || fail "no free port found"
pms_port=$port
free_port || fail "no free port found"
[ "$port" != "$pms_port" ] || free_port || fail "no second free port found"
cp "$bin/fias-pms" "$bin/pms-request" "$run/"
settings=$(printf '%s\r\n' '[Fias]' 'Enabled=1' 'Host=127.0.0.1' "Port=$pms_port" 'RetrySeconds=1' \
  '[Status]' 'LinkDownAlertMinutes=0' '[Encoder]' 'CallTimeoutSeconds=1')
start_in_run_folder "$bin" "$program" 0 "$settings"
echo "$program serving on port $port, FIAS to port $pms_port where nobody listens"

# --- the FIAS link down, then linked
await_log '告警: FIAS链路自.*起断开' || fail "the link down is not alerted"
("$run/fias-pms" --port "$pms_port" --timeout 60 --hold 60 >"$run/pms.out" 2>"$run/pms.err") &
pids+=("$!")
await_log '告警解除: FIAS链路已恢复' || fail "the link made is not alerted"
sleep 2 # a few looks more: nothing is said again
said_once '告警: FIAS链路自*' 'doorlock-service: alert: FIAS link down since '
said_once '告警解除: FIAS链路已恢复*' 'doorlock-service: alert ended: FIAS link linked again'
echo "passed: the link down and linked again, each said once"

# --- the encoder host killed before each of three cards
for room in 0101 0102 0103; do
  host=$(encoder_hosts "$run")
  [ -n "$host" ] || fail "no encoder host runs"
  kill -KILL "$host"
  await bash -c "[ \"\$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname '$run/doorlock-encoder-host' 2>/dev/null | cut -d/ -f3)\" != '$host' ]" ||
    fail "the killed host does not end"
  issue "$room"
done
await_log '告警: 编码器.*的主机进程15分钟内已重启3次' || fail "the host's restarts are not alerted"
sleep 2
said_once '告警: 编码器1的主机进程15分钟内已重启3次, 最近一次原因: *' \
  "doorlock-service: alert: encoder 1's host process restarted 3 times within 15 minutes"
echo "passed: three restarts said once"

# --- the encoder slower than the call's time-out, then well again
printf '[Encoder]\r\nDelayMs=3000\r\n' >"$run/WrenSim.ini"
issue 0104
await_log '告警: 编码器1无响应' || fail "the encoder not answering is not alerted"
printf '[Encoder]\r\nDelayMs=0\r\n' >"$run/WrenSim.ini"
issue 0105
await_log '告警解除: 编码器1已恢复响应' || fail "the encoder answering again is not alerted"
sleep 2
said_once '告警: 编码器1无响应: *' 'doorlock-service: alert: encoder 1 not answering: '
said_once '告警解除: 编码器1已恢复响应' 'doorlock-service: alert ended: encoder 1 answers again'
echo "passed: not answering and answering again, each said once"

echo "--- the alerts in the log"
log_text | grep '告警' || true
if [ "$program" = doorlock-service ]; then
  echo "--- the alerts on standard error"
  grep 'alert' "$run/stderr" || true
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
echo "passed: $program stopped"
