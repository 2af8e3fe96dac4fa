#!/usr/bin/env bash
# The service with its encoder host, as the programs run: the host is a process of
# its own beside the service.
#
#   encoder-host-test.sh BIN_DIR
#
# In a temporary run folder with the service, the host, the simulated encoder and an
# empty Client.db:
#   - a card is issued and read through the host, which runs as the service's child;
#   - the host killed with SIGKILL between two requests: the next request is served,
#     by a new host that opened the port again (the log says so, the journal shows the
#     second opencomm);
#   - the host crashing inside makecard (the simulator's Crash.makecard): the issue
#     answers 500 with the usual failure line "写卡失败, r=-1000", the next is served;
#   - the service killed with SIGKILL: no host remains.
set -euo pipefail

bin="$(cd "$1" && pwd)"
fail() {
  echo "FAILED: $*" >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder encoder-host)"
pid=""
clean_up_at_exit "$run"

# Sends one request on a new connection and prints the reply's result code.
result_of() {
  local reply
  reply=$("$bin/pms-request" --port "$port" --timeout 30 "$@" 2>/dev/null) || true
  sed -n 's/.*<ResultCode>\([0-9]*\)<\/ResultCode>.*/\1/p' <<<"$reply"
}
issue() { result_of issue --room "$1" --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00"; }
host_of_service() {
  local host
  for host in $(encoder_hosts "$run"); do
    [ "$(awk '/^PPid:/ { print $2 }' "/proc/$host/status" 2>/dev/null)" = "$pid" ] && echo "$host"
  done
  return 0
}

free_port || fail "no free port found"
cp "$bin/doorlock-service" "$bin/doorlock-encoder-host" "$bin/Client.db" "$bin/libWrenDll.so" "$run/"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"
("$run/doorlock-service" --run-folder "$run" >/dev/null 2>"$run/stderr") &
pid=$!
await listening "$port" || fail "the service does not listen on port $port"

first_host=$(host_of_service)
[ -n "$first_host" ] || fail "no encoder host runs as the service's child"
[ "$(encoder_hosts "$run" | wc -l)" -eq 1 ] || fail "more than one encoder host: $(encoder_hosts "$run")"
[ "$(issue 11)" = 200 ] || fail "the first card was not issued"
[ "$(result_of read)" = 200 ] || fail "the card was not read"
echo "served through encoder host $first_host"

# Killed between two requests: the next one is served by a new host.
kill -KILL "$first_host"
# Until it has ended (a zombie until the service looks at it).
for _ in $(seq 50); do
  grep -q '^State:[[:space:]]*[ZX]' "/proc/$first_host/status" 2>/dev/null || [ ! -d "/proc/$first_host" ] && break
  sleep 0.1
done
[ "$(issue 12)" = 200 ] || fail "the request after the host's kill was not served"
second_host=$(host_of_service)
[ -n "$second_host" ] && [ "$second_host" != "$first_host" ] || fail "no new encoder host"
[ "$(grep -c '^opencomm 0 -> 0$' "$run/WrenSim.log")" -eq 2 ] || fail "the port was not opened again"
[[ "$(log_text)" == *"编码器主机已重新启动，原因: 主机进程已结束(signal 9)；重新打开串口 r=0"* ]] ||
  fail "the log does not say that the host was started again"
echo "host killed between requests: served by encoder host $second_host"

# Crashing inside makecard: 500 and the usual failure line, then served again.
printf '[Encoder]\r\nCrash.makecard=3\r\n' >"$run/WrenSim.ini"
[ "$(issue 13)" = 500 ] || fail "the issue whose makecard crashed did not answer 500"
[[ "$(log_text)" == *"写卡失败, r=-1000"* ]] || fail "no failure line for the crashed makecard"
printf '[Encoder]\r\n' >"$run/WrenSim.ini"
[ "$(issue 14)" = 200 ] || fail "the request after the crash was not served"
echo "host crashed inside makecard: 500, then served"

# The service killed: its host goes with it.
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=""
for _ in $(seq 50); do
  no_encoder_host "$run" && break
  sleep 0.1
done
no_encoder_host "$run" || fail "encoder hosts outlived the killed service: $(encoder_hosts "$run")"
echo "passed: no encoder host outlived the service's SIGKILL"
