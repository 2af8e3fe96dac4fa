#!/usr/bin/env bash
# The connection limits under a low limit of open files: the service runs with at most
# 128 descriptors (prlimit), so it takes 64 connections in all and 16 from one address.
# The PMS's kept connection comes first; then idle connections from the same address
# fill its share. Checked: a connection over the limit is closed at once (the client
# reads the end of the stream, not a time-out) and logged as such; the kept connection
# still issues a card (200, its log lines written); once the idle connections are gone,
# a new connection is served again; SIGTERM ends the service with status 0.
#
#   connection-limit-test.sh BIN_DIR
set -euo pipefail

bin="$(cd "$1" && pwd)"
fail() {
  echo "FAILED: $*" >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder connection-limit)"
pid=""
clean_up_at_exit "$run"

free_port || fail "no free port found"
cp "$bin/Client.db" "$bin/libWrenDll.so" "$run/"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"
(cd / && exec prlimit --nofile=128:128 "$bin/doorlock-service" --run-folder "$run" \
  >/dev/null 2>"$run/stderr") &
pid=$!
await listening "$port" || fail "the service does not listen on port $port"

# The PMS's connection, kept after its first card.
exec {pms}<>"/dev/tcp/127.0.0.1/$port"
issue_request 10 >&"$pms"
IFS= read -r -d '' -t 20 reply <&"$pms" || fail "no reply to the first card"
[[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "first card: $reply"

# 20 idle connections from the same address: 15 more fit beside the PMS's.
idle=()
for _ in $(seq 20); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  idle+=("$fd")
done
# The last one is over the limit: closed at once, so the read ends (1), not times out.
status=0
IFS= read -r -d '' -t 5 extra <&"${idle[-1]}" || status=$?
[ "$status" -eq 1 ] || fail "a connection over the limit was not closed (read status $status)"
await bash -c "iconv -f GBK -t UTF-8 '$run'/*.LOG | grep -q '连接数已达上限，拒绝来自127.0.0.1的连接'" ||
  fail "no log line for the refused connections"

issue_request 11 >&"$pms"
IFS= read -r -d '' -t 20 reply <&"$pms" || fail "no reply to the card on the kept connection"
[[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "kept connection's card: $reply"
await bash -c "iconv -f GBK -t UTF-8 '$run'/*.LOG | grep -q '房间(11)发卡成功'" ||
  fail "the kept connection's card was not logged"

for fd in "${idle[@]}"; do exec {fd}>&-; done
served() {
  local answer=""
  exec {client}<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '<DoorRequest type="ReadCard"/>\0' >&"$client"
  IFS= read -r -d '' -t 5 answer <&"$client" || true
  exec {client}>&-
  [[ "$answer" == *"<ResultCode>200</ResultCode>"* ]]
}
await served || fail "new connections are not served after the idle ones closed"

exec {pms}>&-
kill -TERM "$pid"
await bash -c "! kill -0 $pid 2>/dev/null" || fail "the service did not end within 30 s"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASSED"
