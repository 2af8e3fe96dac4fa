#!/usr/bin/env bash
# The CPU time the door-lock path takes for a load: starts BUILD's doorlock-server-bench
# in a fresh folder, runs this build's server-load against it (REQUESTS ReadCards on new
# connections from CLIENTS clients), and prints the CPU time (user + system, from
# /proc/PID/stat) of the server and of its encoder host over the load.
#
#   bench/server-cpu.sh [BUILD_DIR]      (default: build; another commit's build works)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
clients=${CLIENTS:-8}
requests=${REQUESTS:-5000}
work=$(mktemp -d)
server=""
trap 'if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

"$build/bench/doorlock-server-bench" --folder "$work" --max-seconds 600 >"$work/port" 2>&1 &
server=$!
port=""
for _ in $(seq 50); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/port")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start: $(cat "$work/port")" >&2; exit 1; }
# Clock ticks of user and system time.
ticks() { [ -z "$1" ] && echo 0 || awk '{ print $14 + $15 }' "/proc/$1/stat"; }
host=$(pgrep -P "$server" -f doorlock-encoder-host || true)
server_before=$(ticks "$server")
host_before=$(ticks "$host")
build/bench/server-load --port "$port" --clients "$clients" --requests "$requests" \
  --mode new --request read --max-seconds 300
server_after=$(ticks "$server")
host_after=$(ticks "$host")
hz=$(getconf CLK_TCK)
awk -v s=$((server_after - server_before)) -v h=$((host_after - host_before)) -v hz="$hz" \
  -v n="$requests" -v host="${host:-none}" 'BEGIN {
    printf "server %.2f s CPU, encoder host (%s) %.2f s CPU: %.0f us per request in all\n",
      s / hz, host, h / hz, (s + h) / hz / n * 1e6 }'
