#!/usr/bin/env bash
# The service's status as administrators use it: served on [Status] Port, asked with
# `doorlock-service status`, scraped by Prometheus' promtool, read in Chromium.
#
#   status-test.sh BIN_DIR [SCREENSHOT]
#
# In a temporary run folder with the service, the simulated encoder and a full request
# server ([Server] MaxConnections=1):
#   - `doorlock-service status` exits 0 with "healthy"; /health answers 200;
#   - a card cut: today's cards count it; the simulator failing makecard: the last
#     failure carries the room and "写卡失败, r=-3";
#   - the encoder host killed: the next card is served and the restart count is 1 with
#     the reason;
#   - a second connection to the full server is refused: the refusals count it;
#   - /metrics passes `promtool check metrics` without a word;
#   - the page in headless Chromium (--dump-dom) shows the encoder ready and today's
#     cards; with SCREENSHOT, Chromium's screenshot of it is saved there;
#   - the FIAS link enabled towards a port where nobody listens: down since its start,
#     /health 503 naming it, `doorlock-service status` exits 1;
#   - the service stopped: `doorlock-service status` exits 2.
set -euo pipefail

bin="$(cd "$1" && pwd)"
screenshot=${2:-}
fail() {
  echo "FAILED: $*" >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
work="$(temp_folder status)"
run="$work/run"
mkdir "$run"
pid=""
clean_up_at_exit "$work"

for tool in promtool chromium curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup.sh installs it)"
done

result_of() {
  local reply
  reply=$("$bin/pms-request" --port "$port" --timeout 30 "$@" 2>/dev/null) || true
  sed -n 's/.*<ResultCode>\([0-9]*\)<\/ResultCode>.*/\1/p' <<<"$reply"
}
issue() { result_of issue --room "$1" --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00"; }
status_json() { curl -sS --max-time 10 "http://127.0.0.1:$status_port/status"; }
http_code() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$status_port$1"; }
service_status() {
  local code=0
  "$run/doorlock-service" status --run-folder "$run" >"$work/status.out" 2>"$work/status.err" ||
    code=$?
  echo "$code"
}
start_service() {
  ("$run/doorlock-service" --run-folder "$run" >/dev/null 2>"$run/stderr") &
  pid=$!
  await listening "$port" || fail "the service does not listen on port $port"
  await listening "$status_port" || fail "the status is not served on port $status_port"
}
stop_service() {
  kill -TERM "$pid"
  wait "$pid" || fail "the service did not stop with status 0"
  pid=""
}

free_port || fail "no free port found"
status_port=$port
free_port || fail "no free port found"
[ "$port" != "$status_port" ] || free_port || fail "no second free port found"
cp "$bin/doorlock-service" "$bin/doorlock-encoder-host" "$bin/Client.db" "$bin/libWrenDll.so" "$run/"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nMaxConnections=1\r\nMaxConnectionsPerClient=1\r\n[Status]\r\nPort=%s\r\n' \
  "$port" "$status_port" >"$run/Option.ini"
start_service
grep -q "doorlock-service: status served on port $status_port" "$run/stderr" ||
  fail "the service does not say where its status is served"

[ "$(service_status)" = 0 ] || fail "status did not exit 0: $(cat "$work/status.out" "$work/status.err")"
grep -q ': healthy, up since ' "$work/status.out" || fail "status does not say healthy"
[ "$(http_code /health)" = 200 ] || fail "/health is not 200"
echo "status: $(head -1 "$work/status.out")"

# A card cut, then one that the encoder fails.
[ "$(issue 0101)" = 200 ] || fail "the first card was not issued"
printf '[Encoder]\r\nStatus.makecard=-3\r\n' >"$run/WrenSim.ini"
[ "$(issue 0102)" = 500 ] || fail "the card whose makecard fails did not answer 500"
printf '[Encoder]\r\n' >"$run/WrenSim.ini"
json=$(status_json)
grep -q '"cut": 1,' <<<"$json" || fail "today's cards do not count the card cut: $json"
grep -q '"failed": 1' <<<"$json" || fail "today's cards do not count the failed card: $json"
grep -q '"room": "0102"' <<<"$json" || fail "the last failure does not name its room: $json"
grep -q '"text": "写卡失败, r=-3"' <<<"$json" || fail "the last failure lacks its text: $json"
echo "cards: one cut and one failed, the failure's text shown"

# The encoder host killed between requests.
host=$(encoder_hosts "$run")
[ -n "$host" ] || fail "no encoder host runs"
kill -KILL "$host"
for _ in $(seq 50); do
  grep -q '^State:[[:space:]]*[ZX]' "/proc/$host/status" 2>/dev/null || [ ! -d "/proc/$host" ] && break
  sleep 0.1
done
[ "$(issue 0103)" = 200 ] || fail "the card after the host's kill was not issued"
json=$(status_json)
grep -q '"restarts": 1' <<<"$json" || fail "the host's restart is not counted: $json"
grep -q '"lastRestartReason": "主机进程已结束(signal 9)"' <<<"$json" ||
  fail "the restart's reason is not shown: $json"
echo "host killed: restart counted with its reason"

# The request server full: a second connection is refused.
exec 3<>"/dev/tcp/127.0.0.1/$port"
await bash -c "curl -s --max-time 10 http://127.0.0.1:$status_port/status |
  grep -q '\"openConnections\": 1'" || fail "the held connection is not counted"
exec 4<>"/dev/tcp/127.0.0.1/$port" || true
exec 4>&- || true
await bash -c "curl -s --max-time 10 http://127.0.0.1:$status_port/status |
  grep -q '\"refusals\": 1'" || fail "the refused connection is not counted: $(status_json)"
exec 3>&-
echo "full server: the refusal counted"

# The metrics as Prometheus reads them.
curl -sS --max-time 10 "http://127.0.0.1:$status_port/metrics" >"$work/metrics.txt"
promtool check metrics <"$work/metrics.txt" >"$work/promtool.out" 2>&1 ||
  fail "promtool rejects /metrics: $(cat "$work/promtool.out")"
[ ! -s "$work/promtool.out" ] || fail "promtool has remarks on /metrics: $(cat "$work/promtool.out")"
grep -q '^doorlock_cards_cut_total 2$' "$work/metrics.txt" || fail "no card counter in /metrics"
grep -q '^doorlock_encoder_host_restarts_total{encoder="1",key_coder=""} 1$' "$work/metrics.txt" ||
  fail "no restart counter in /metrics"
echo "metrics: promtool check metrics passed"

# The page in a real browser.
browser=(chromium --headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --user-data-dir="$work/chromium")
if [ "$(id -u)" -eq 0 ]; then browser+=(--no-sandbox); fi
"${browser[@]}" --dump-dom "http://127.0.0.1:$status_port/" >"$work/dom.html" 2>"$work/chromium.err" ||
  fail "chromium did not load the page: $(tail -5 "$work/chromium.err")"
grep -q '<td class="encoder-state">就绪</td>' "$work/dom.html" ||
  fail "the page does not show the encoder ready: $(cat "$work/dom.html")"
grep -q '<td id="cards-cut">2</td>' "$work/dom.html" || fail "the page does not show today's cards"
grep -q '<td id="cards-failed">1</td>' "$work/dom.html" || fail "the page does not show the failed card"
if [ -n "$screenshot" ]; then
  "${browser[@]}" --hide-scrollbars --window-size=1100,900 --screenshot="$screenshot" \
    "http://127.0.0.1:$status_port/" >/dev/null 2>>"$work/chromium.err" ||
    fail "chromium took no screenshot: $(tail -5 "$work/chromium.err")"
  echo "page: screenshot in $screenshot"
fi
echo "page: Chromium shows the encoder ready and today's cards"
stop_service

# The FIAS link towards a port where nobody listens.
free_port || fail "no free port found"
fias_port=$port
port=$(sed -n 's/^DoorlockPortNo=\([0-9]*\).*/\1/p' "$run/Option.ini")
printf '[Fias]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=%s\r\nRetrySeconds=1\r\n' "$fias_port" >>"$run/Option.ini"
start_service
await bash -c "curl -s --max-time 10 http://127.0.0.1:$status_port/status | grep -q '\"state\": \"down\"'" ||
  fail "the FIAS link is not shown down: $(status_json)"
status_json | grep -q '"downSince": "[0-9]' || fail "the FIAS link has no down since: $(status_json)"
[ "$(http_code /health)" = 503 ] || fail "/health is not 503 with the link down"
curl -s --max-time 10 "http://127.0.0.1:$status_port/health" | grep -q 'FIAS link down' ||
  fail "/health does not name the link"
[ "$(service_status)" = 1 ] || fail "status did not exit 1 with the link down: $(cat "$work/status.out")"
grep -q 'FIAS: down since ' "$work/status.out" || fail "status does not show the link down"
echo "FIAS link down: /health 503, status exits 1"
stop_service

[ "$(service_status)" = 2 ] || fail "status did not exit 2 with the service stopped"
grep -q 'not running' "$work/status.err" || fail "status does not say the service is not running"
echo "passed: the service stopped, status exits 2"
