#!/usr/bin/env bash
# Idle connections and bad input against the real program: doorlock-interface runs
# offscreen in a temporary run folder with the simulated encoder; connection-load
# holds IDLE idle connections open to it while CLIENTS clients issue and read cards,
# with a bad request (oversized, no UTF-8, broken XML, half-sent) every BAD_EVERY-th
# request. Prints the program's memory (VmRSS) and threads before and with the idle
# connections, the memory per idle connection, and connection-load's RESULT line.
# Fails when an idle connection was dropped, a good request was not answered with
# 200 or a bad one got a reply. Builds nothing: build first (Release).
#
#   tests/program/connection-load-test.sh [BUILD_DIR]      (default: build)
#
# Settings through the environment: IDLE (1000), CLIENTS (4), LOAD_SECONDS (10),
# BAD_EVERY (4; 0 for good requests only), PACE_US (1000: the pause between opening
# two idle connections; 0 opens them in a burst, see connection-load.cpp).
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
idle=${IDLE:-1000}
clients=${CLIENTS:-4}
seconds=${LOAD_SECONDS:-10}
bad_every=${BAD_EVERY:-4}
pace_us=${PACE_US:-1000}
# Client and server each hold a socket per connection; the server runs as a child.
ulimit -n 4096

run="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-load.XXXXXX")"
pid=""
load_pid=""
cleanup() {
  if [ -n "$load_pid" ]; then kill -KILL "$load_pid" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
status_field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

free_port || { echo "no free port found" >&2; exit 1; }

cp "$build/bin/doorlock-interface" "$build/bin/doorlock-encoder-host" "$build/bin/Client.db" \
  "$build/bin/libWrenDll.so" "$run/"
# Every connection comes from 127.0.0.1: let one address have them all.
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nMaxConnectionsPerClient=%s\r\n' \
  "$port" "$((idle + 2 * clients + 64))" >"$run/Option.ini"
(cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run/doorlock-interface" \
  >/dev/null 2>"$run/stderr") &
pid=$!
for _ in $(seq 300); do
  listening "$port" && break
  sleep 0.1
done
listening "$port" || { echo "the program does not listen" >&2; cat "$run/stderr" >&2; exit 1; }
# One card on the encoder, so that ReadCard requests succeed; warms the paths up too.
"$build/bin/pms-request" -p "$port" -t 30 issue --room 01 >/dev/null
sleep 1

rss_before=$(status_field VmRSS)
threads_before=$(status_field Threads)
"$build/bench/connection-load" --port "$port" --idle "$idle" --clients "$clients" \
  --seconds "$seconds" --bad-every "$bad_every" --pace-us "$pace_us" --settle-ms 3000 \
  --max-seconds $((seconds + 240)) >"$run/load.out" 2>&1 &
load_pid=$!
for _ in $(seq 1200); do
  grep -q '^HOLDING' "$run/load.out" && break
  kill -0 "$load_pid" 2>/dev/null || break
  sleep 0.1
done
held=$(sed -n 's/^HOLDING \([0-9]*\).*/\1/p' "$run/load.out")
[ -n "$held" ] || { echo "connection-load did not open its connections:" >&2; cat "$run/load.out" >&2; exit 1; }
sleep 1.5  # the server's threads for the last connections start up
rss_idle=$(status_field VmRSS)
threads_idle=$(status_field Threads)
status=0
wait "$load_pid" || status=$?
load_pid=""
rss_after=$(status_field VmRSS)

echo "doorlock-interface, loopback, $idle idle connections, $clients clients for $seconds s," \
  "a bad request every ${bad_every}th, $(nproc) CPUs"
echo "VmRSS before:             $rss_before kB ($threads_before threads)"
echo "VmRSS with $held idle:     $rss_idle kB ($threads_idle threads)"
echo "VmRSS after the load:     $rss_after kB"
if [ "$held" -gt 0 ]; then
  awk -v a="$rss_before" -v b="$rss_idle" -v n="$held" \
    'BEGIN { printf "memory per idle connection: %.1f kB\n", (b - a) / n }'
fi
cat "$run/load.out"
kill -0 "$pid" 2>/dev/null || { echo "FAILED: the program ended" >&2; exit 1; }
kill -TERM "$pid"
exit_status=0
wait "$pid" || exit_status=$?
pid=""
[ "$exit_status" -eq 0 ] || { echo "FAILED: exit status $exit_status after SIGTERM" >&2; exit 1; }
if [ "$status" -ne 0 ]; then
  echo "FAILED: connection-load exit status $status" >&2
  exit 1
fi
echo passed
