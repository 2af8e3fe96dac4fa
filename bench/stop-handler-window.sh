#!/usr/bin/env bash
# How long after its start a program still ends by a stop signal's default action:
# the time from the program's exec to its stop handlers being in place (SIGTERM caught,
# as /proc/PID/status says), over RUNS starts (default 40). Prints the median and the
# largest time in milliseconds.
#
#   bash bench/stop-handler-window.sh PROGRAM [RUNS]   (e.g. build/bin/doorlock-service)
set -euo pipefail
program=$1
runs=${2:-40}
folder=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-window.XXXXXX")
trap 'rm -rf "$folder"' EXIT
python3 - "$program" "$runs" "$folder/none" <<'PY'
import subprocess, sys, time
program, runs, missing = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sigterm = 1 << 14
times = []
for _ in range(runs):
    # A run folder that is not there: the program ends by itself soon after.
    process = subprocess.Popen([program, "--run-folder", missing],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    caught = None
    while caught is None:
        try:
            with open("/proc/%d/status" % process.pid) as status:
                fields = dict(line.split(":", 1) for line in status)
        except OSError:
            break
        if int(fields["SigCgt"].strip(), 16) & sigterm:
            caught = time.monotonic() - started
    process.kill()
    process.wait()
    if caught is not None:
        times.append(caught * 1000)
times.sort()
if not times:
    sys.exit("the program never caught SIGTERM")
print("%s: stop handlers in place after %.2f ms (median), %.2f ms (largest), %d of %d starts"
      % (program, times[len(times) // 2], times[-1], len(times), runs))
PY
