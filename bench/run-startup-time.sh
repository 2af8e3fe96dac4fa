#!/usr/bin/env bash
# Start-up time of the real program to a listening socket: doorlock-interface is
# started offscreen RUNS times in a temporary run folder (simulated encoder, the
# empty Client.db), the time from its start until its port accepts a connection is
# taken (the port is tried every 2 ms), and the program is stopped with SIGTERM.
# Prints every run's time and the median. Builds nothing: build first (Release).
#
#   bench/run-startup-time.sh [BUILD_DIR]      (default: build; RUNS=10)
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
runs=${RUNS:-10}
run="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-startup.XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/program-run.sh"
now_us() { echo "${EPOCHREALTIME/./}"; }

free_port || { echo "no free port found" >&2; exit 1; }
cp "$build/bin/doorlock-interface" "$build/bin/doorlock-encoder-host" "$build/bin/Client.db" "$build/bin/libWrenDll.so" "$run/"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"

times=()
for i in $(seq "$runs"); do
  start=$(now_us)
  (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run/doorlock-interface" \
    >/dev/null 2>"$run/stderr") &
  pid=$!
  deadline=$((start + 30000000))
  until listening "$port"; do
    [ "$(now_us)" -lt "$deadline" ] || { echo "no listening port after 30 s" >&2; exit 1; }
    sleep 0.002
  done
  elapsed_ms=$((($(now_us) - start) / 1000))
  times+=("$elapsed_ms")
  echo "run $i: ${elapsed_ms} ms"
  kill -TERM "$pid"
  wait "$pid" || { echo "exit status $? after SIGTERM" >&2; exit 1; }
  pid=""
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $0 } END { print t[int((NR + 1) / 2)] }')
echo "start-up to a listening port: median ${median} ms of $runs runs ($(nproc) CPUs)"
