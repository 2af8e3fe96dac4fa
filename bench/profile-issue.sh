#!/usr/bin/env bash
# Where the time of a card issue goes. Three measurements, in one temporary folder on
# the file system of TMPDIR:
#   1. the door-lock path (doorlock-server-bench): one client issues REQUESTS cards
#      on a kept connection; the time of one issue is 1 / (issues per second);
#   2. the same under strace: how many fsync and rename calls an issue makes, per file
#      (the file names the owner: Option.ini is the program's counter, WrenSim.ini the
#      simulated encoder's card; a fsync of the folder is counted as "(folder)").
#      strace changes the timing, so only the counts are taken from it;
#   3. without the program (python3 and ctypes): the simulator's deletecard + makecard
#      pair on its own, and one atomic replace of a small file with file and folder
#      fsync, which is what saving Option.ini costs.
# Builds nothing: build first (Release).
#
#   bench/profile-issue.sh [BUILD_DIR]      (default: build; REQUESTS=300)
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
requests=${REQUESTS:-300}
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-profile.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the door-lock path in a fresh folder (optionally under strace), sets port.
start() {
  local folder=$1
  shift
  mkdir "$folder"
  "$@" "$build/bench/doorlock-server-bench" --folder "$folder" --max-seconds 300 \
    >"$folder.port" 2>&1 &
  server_pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$folder.port")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "the server did not start: $(cat "$folder.port")" >&2
  exit 1
}
stop() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
load() {
  "$build/bench/server-load" --port "$port" --clients 1 --requests "$requests" --mode keep \
    --request issue --max-seconds 120
}

start "$work/plain"
plain=$(load)
stop
echo "door-lock path, 1 client, kept connection: $plain"
rps=$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$plain")

start "$work/traced" strace -f -qq -y -o "$work/trace" \
  -e trace=fsync,fdatasync,rename,renameat,renameat2
load >/dev/null
# The traced program's process id is strace's child: stop that one, then strace.
traced_pid=$(pgrep -P "$server_pid" || true)
[ -z "$traced_pid" ] || kill "$traced_pid" 2>/dev/null || true
stop
echo
echo "calls per issue under strace (the first card, written at start-up, included):"
awk -v issues="$requests" '
  /^[0-9]+ +(fsync|fdatasync|rename|renameat|renameat2)\(/ {
    call = $2; sub(/\(.*/, "", call)
    if (call ~ /^rename/) { n = split($0, q, "\""); file = q[n - 1] }
    else { match($0, /<[^>]*>/); file = substr($0, RSTART + 1, RLENGTH - 2) }
    n = split(file, parts, "/"); base = parts[n]
    sub(/\.tmp.*/, "", base)
    if (base == "traced") base = "(folder)"
    count[base " " call]++
  }
  END { for (k in count) { split(k, kc, " "); printf "  %-14s %-10s %6.2f\n", kc[1], kc[2], count[k] / issues } }
' "$work/trace" | sort

mkdir "$work/alone"
cp "$build/bin/libWrenDll.so" "$work/alone/"
python3 - "$work/alone" "$rps" <<'PY'
import ctypes, os, sys, time
folder, rps = sys.argv[1], float(sys.argv[2])
n = 100
lib = ctypes.CDLL(os.path.join(folder, "libWrenDll.so"))
assert lib.opencomm(0) == 0
start = time.perf_counter()
for i in range(n):
    lib.deletecard(None)
    assert lib.makecard(b"0", b"%05X" % (i + 2), b"01", b"200805011400", b"200805031200",
                        b"00", None) == 0
encoder_ms = (time.perf_counter() - start) / n * 1000
start = time.perf_counter()
for i in range(n):
    temp = os.path.join(folder, "Option.ini.tmp")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.write(fd, b"[DoorlockOption]\r\nCurrentCardNo=%d\r\n" % i)
    os.fsync(fd)
    os.close(fd)
    os.rename(temp, os.path.join(folder, "Option.ini"))
    fd = os.open(folder, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
replace_ms = (time.perf_counter() - start) / n * 1000
issue_ms = 1000 / rps if rps else float("nan")
print()
print("one issue through the door-lock path:            %6.2f ms" % issue_ms)
print("simulator alone, deletecard + makecard:          %6.2f ms (%.0f%%)" % (encoder_ms, 100 * encoder_ms / issue_ms))
print("one atomic replace with file + folder fsync:     %6.2f ms (%.0f%%, the Option.ini save)" % (replace_ms, 100 * replace_ms / issue_ms))
rest = issue_ms - encoder_ms - replace_ms
print("the rest (request, log, reply, thread hand-over): %6.2f ms (%.0f%%)" % (rest, 100 * rest / issue_ms))
PY
