#!/usr/bin/env bash
# Compares the request server with a bare baseline server of the same framing, on
# loopback ports, in both connection modes. Builds nothing: build first (Release),
# e.g. `bash scripts/build.sh`.
#
#   bench/run-server-bench.sh [BUILD_DIR]      (default: build)
#
# TARGET chooses what is compared with the baseline:
#   trivial  (default) the request server with a trivial handler, ReadCard requests in
#            both modes;
#   doorlock the whole door-lock path as the program assembles it (handler, simulated
#            encoder, log on, Option.ini saved at every issue): ReadCard on a new
#            connection per request, IssueCard on kept connections.
#
# AGAINST=OTHER_BUILD (with TARGET=doorlock) compares the door-lock path of this build
# with that of another build folder (another commit's Release build, say) in place of
# the baseline server; the two take turns as the baseline and ours do.
#
# Settings through the environment: CLIENTS (16), or CLIENT_LIST (e.g. "1 8 64") for
# one table per client count; MODES ("new keep", or one of them); REQUESTS (20000 per
# run), MAX_SECONDS (60 per run), RUNS (3 per server and mode; the two servers take
# turns).
# Prints, for each server and mode, the run with the median requests per second
# (with its p50/p99/max latency), and the ratio of the two medians.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
client_list=${CLIENT_LIST:-${CLIENTS:-16}}
requests=${REQUESTS:-20000}
max_seconds=${MAX_SECONDS:-60}
runs=${RUNS:-3}
target=${TARGET:-trivial}
modes=${MODES:-new keep}
bin="$build/bench"
if [ -n "${AGAINST:-}" ] && [ "$target" != doorlock ]; then
  echo "AGAINST compares the door-lock path: set TARGET=doorlock" >&2
  exit 64
fi
base_name=baseline
[ -n "${AGAINST:-}" ] && base_name=against
case "$target" in
  trivial) our_server=request-server-bench; our_name=request-server ;;
  doorlock) our_server=doorlock-server-bench; our_name=doorlock-path ;;
  *) echo "TARGET is trivial or doorlock" >&2; exit 64 ;;
esac
for program in server-load baseline-server "$our_server"; do
  if [ ! -x "$bin/$program" ]; then
    echo "$bin/$program is missing: build the project first (bash scripts/build.sh)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server (program and arguments), waits for its "PORT n" line and sets
# server_pid and server_port.
start_server() {
  "$@" --max-seconds $((max_seconds * 2 + 30)) > "$work/port" 2>&1 &
  server_pid=$!
  server_port=""
  for _ in $(seq 1 50); do
    server_port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/port")
    [ -n "$server_port" ] && return 0
    sleep 0.1
  done
  echo "server did not start: $(cat "$work/port")" >&2
  exit 1
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<< "$2"; }

# Runs the load (mode, request kind) against one server; prints its RESULT line.
measure() {
  local mode=$1 request=$2
  shift 2
  start_server "$@"
  local result
  result=$("$bin/server-load" --port "$server_port" --clients "$clients" \
    --requests "$requests" --mode "$mode" --request "$request" \
    --max-seconds "$max_seconds" || true)
  stop_server
  echo "$result"
}

# The RESULT line with the median requests per second among the lines given.
median() { printf '%s\n' "$@" | sort -t= -k8 -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

for clients in $client_list; do
  echo "$target, loopback, $clients clients, $requests requests per run, median of $runs runs, $(nproc) CPUs"
  printf '%-6s %-16s %10s %9s %9s %9s %7s\n' mode server "requests/s" p50_us p99_us max_us errors
  for mode in $modes; do
    case "$mode" in
      new | keep) ;;
      *) echo "MODES holds new and keep" >&2; exit 64 ;;
    esac
    keep_flag=()
    [ "$mode" = keep ] && keep_flag=(--keep)
    request=read
    our_args=("${keep_flag[@]}")
    if [ "$target" = doorlock ]; then
      [ "$mode" = keep ] && request=issue
    fi
    base_runs=()
    our_runs=()
    for run in $(seq 1 "$runs"); do
      if [ -n "${AGAINST:-}" ]; then
        mkdir "$work/against-$clients-$mode-$run"
        base_runs+=("$(measure "$mode" "$request" "$AGAINST/bench/$our_server" \
          --folder "$work/against-$clients-$mode-$run")")
      else
        base_runs+=("$(measure "$mode" "$request" "$bin/baseline-server" "${keep_flag[@]}")")
      fi
      if [ "$target" = doorlock ]; then
        mkdir "$work/run-$clients-$mode-$run"
        our_args=(--folder "$work/run-$clients-$mode-$run")
      fi
      our_runs+=("$(measure "$mode" "$request" "$bin/$our_server" "${our_args[@]}")")
    done
    base=$(median "${base_runs[@]}")
    ours=$(median "${our_runs[@]}")
    for name in "$base_name" "$our_name"; do
      line=$base
      [ "$name" = "$our_name" ] && line=$ours
      printf '%-6s %-16s %10s %9s %9s %9s %7s\n' "$mode" "$name" "$(field rps "$line")" \
        "$(field p50_us "$line")" "$(field p99_us "$line")" "$(field max_us "$line")" \
        "$(field errors "$line")"
    done
    ratio=$(awk -v a="$(field rps "$ours")" -v b="$(field rps "$base")" \
      'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
    echo "$mode ($request): $our_name / $base_name throughput = $ratio"
  done
done
