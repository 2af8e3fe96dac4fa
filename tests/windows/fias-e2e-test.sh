#!/usr/bin/env bash
# The Windows service with the FIAS link on, under wine, against the PMS-side stand-in
# fias-pms.exe (also under wine), with two simulated encoders (COM1 and COM2) in a run
# folder with a Chinese name: the link start, a card issued on each encoder, the card
# of encoder 1 read back, two requests for the two encoders at once (encoder 1 takes
# 2 s a card: encoder 2's answer comes first), the PMS coming back, and Ctrl+C while
# linked (LE sent, exit status 0, no encoder host left).
#
#   fias-e2e-test.sh BUILD_DIR
#
# WINEPREFIX names the wine prefix (its wine server running), WINELOADER the 64-bit
# loader (by default Debian's /usr/lib/wine/wine64).
set -euo pipefail

build="$(cd "$1" && pwd)"
bin="$build/bin"
export WINEDEBUG=-all
export WINELOADER=${WINELOADER:-/usr/lib/wine/wine64}
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-run.sh"
work="$(temp_folder fias-e2e)"
pids=()
clean_up_at_exit "$work"
run="$work/门锁FIAS"
mkdir "$run"

# The field ID of the first line of fias-pms's output that matches PATTERN.
field() { grep -m1 -- "$1" "$work/pms.out" | tr -d '\r' | tr '|' '\n' | sed -n "s/^$2//p"; }
pms() {
  (cd "$run" && "$WINELOADER" ./fias-pms.exe --port "$pms_port" --timeout 60 "$@" \
    >"$work/pms.out" 2>"$work/pms.err")
}

for f in doorlock-service.exe doorlock-encoder-host.exe fias-pms.exe WrenDll.dll libpq.dll Client.db; do
  [ -f "$bin/$f" ] || fail "$bin/$f is missing"
done
cp "$bin"/*.exe "$bin"/*.dll "$bin/Client.db" "$run/"
free_port || fail "no free port found"
pms_port=$port
free_port || fail "no free port found"
[ "$port" != "$pms_port" ] || free_port || fail "no second free port found"
gd=$(date -d '+3 days' +%y%m%d)
printf '%s\r\n' '[SysOption]' "DoorlockPortNo=$port" '[DoorlockOption]' 'SaveDoorlockRecord=1' \
  '[Fias]' 'Enabled=1' 'Host=127.0.0.1' "Port=$pms_port" 'RetrySeconds=1' \
  '[FiasRooms]' '1012=01,01,12' '0101=A,01,01' '[Encoder2]' 'KeyCoder=2' 'PortName=COM2' \
  >"$run/Option.ini"

start "$run" service ./doorlock-service.exe
await listening "$port" || fail "the service does not listen on port $port"
echo "run folder: $run, service on port $port, FIAS to port $pms_port"

# --- link start, one card on each encoder, the first read back
started=$(date +%s)
pms --one-by-one --end "KR|KC1|KTN|RN1012|WSDESK1|GD$gd|G#77|GN王五|" \
  "KR|KC2|KTN|RN0101|WSDESK2|GD$gd|" "KZ|KC1|WSDESK1|" ||
  fail "fias-pms: exit status $? ($(cat "$work/pms.err"))"
grep -q '^< LD|.*|IFDL|' "$work/pms.out" || fail "no link description with IFDL"
[ "$(field '^< KA|.*|WSDESK1|' AS)" = OK ] || fail "the card on encoder 1 was not issued"
[ "$(field '^< KA|.*|WSDESK2|' AS)" = OK ] || fail "the card on encoder 2 was not issued"
[ "$(field '^< KZ|' RN)" = 1012 ] || fail "the card read back names no room 1012"
[ "$(field '^< KZ|' GN)" = 王五 ] || fail "the card read back names no guest"
grep -q '^makecard' "$run/WrenSim-COM2.log" || fail "encoder 2 wrote no card"
echo "passed: link, a card on each encoder, read back ($(($(date +%s) - started)) s)"

# --- the PMS back; two encoders at once
printf '[Encoder]\r\nDelayMs=2000\r\n' >"$run/WrenSim.ini"
pms --end "KR|KC1|KTD|RN1012|WSDESK1|GD$gd|" "KR|KC2|KTN|RN0101|WSDESK2|GD$gd|" ||
  fail "fias-pms (again): exit status $?"
answers=$(grep '^< KA|' "$work/pms.out" | tr -d '\r' | tr '|' '\n' | sed -n 's/^KC//p' | tr '\n' ' ')
[ "$answers" = "2 1 " ] || fail "the answers came for the encoders $answers, not 2 then 1"
echo "passed: the PMS came back; two encoders at the same time"

# --- Ctrl+C while linked
: >"$run/WrenSim.ini"
(cd "$run" && exec "$WINELOADER" ./fias-pms.exe --port "$pms_port" --timeout 60 --hold 60 \
  >"$work/pms.out" 2>"$work/pms.err") &
pids+=("$!")
await grep -q '^> LA|' "$work/pms.out" || fail "the link was not made a third time"
kill -INT "$pid"
await_exit "$pid"
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+C"
await grep -q '^< LE|' "$work/pms.out" || fail "no LE at the service's stop"
for _ in $(seq 100); do no_wine_host && break; sleep 0.1; done
no_wine_host || fail "an encoder host outlived the service: $(wine_hosts)"
echo "passed: Ctrl+C while linked sends LE, status 0"
