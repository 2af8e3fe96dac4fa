#!/usr/bin/env bash
# A program (the service or the windowed program) with the FIAS link on, against the
# PMS-side stand-in fias-pms, with two simulated encoders (COM1 and COM2):
#   - the link start (LD with IFDL, its cryptogram checked by fias-pms with the
#     AuthKey of the settings, which the log never shows), then key requests one by one: a new card on each
#     encoder, the card of encoder 1 read back (room, guest, reservation), the card of
#     encoder 2 erased, an unknown key coder (UR) and an unknown room (NG);
#   - two requests for the two encoders at once: encoder 1 takes 2 s a card, so the
#     answer for encoder 2 comes first;
#   - the PMS going away and coming back (a new fias-pms): linked again;
#   - the program's stop while linked: it sends LE, and ends with status 0.
#
#   fias-test.sh BIN_DIR PROGRAM
set -euo pipefail

bin="$(cd "$1" && pwd)"
program=$2
fail() {
  echo "FAILED: $*" >&2
  [ -f "$run/pms.out" ] && { echo "--- fias-pms"; cat "$run/pms.out"; } >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder fias)"
pid=""
pids=()
clean_up_at_exit "$run"

# The field ID of the answer line (of fias-pms's output) that matches PATTERN.
field() { grep -m1 -- "$1" "$run/pms.out" | tr '|' '\n' | sed -n "s/^$2//p"; }

free_port || fail "no free port found"
pms_port=$port
free_port || fail "no free port found"
[ "$port" != "$pms_port" ] || free_port || fail "no second free port found"
gd=$(date -d '+3 days' +%y%m%d)
auth_key='FidCrypt0S|GVDpVnl6qYlTQXQJZxXdbw=='

cp "$bin/fias-pms" "$run/"
settings=$(printf '%s\r\n' '[DoorlockOption]' 'UseNativeDoorlockDb=1' 'SaveDoorlockRecord=1' \
  '[Fias]' 'Enabled=1' 'Host=127.0.0.1' "Port=$pms_port" 'RetrySeconds=1' "AuthKey=$auth_key" \
  '[FiasRooms]' '1012=01,01,12' '0101=A,01,01' '[Encoder2]' 'KeyCoder=2' 'PortName=COM2')
start_in_run_folder "$bin" "$program" 0 "$settings"
echo "$program serving on port $port, FIAS to port $pms_port"

# --- link start and key requests, one by one
"$run/fias-pms" --port "$pms_port" --timeout 30 --one-by-one --end --auth-key "$auth_key" \
  "KR|KC1|KTN|RN1012|WSDESK1|GD$gd|DT11:00|G#77|GN王五|" \
  "KR|KC2|KTN|RN0101|WSDESK2|GD$gd|" \
  "KZ|KC1|WSDESK1|" \
  "KD|KC2|WSDESK2|RN0101|" \
  "KR|KC9|KTN|RN1012|WSDESK3|GD$gd|" \
  "KR|KC1|KTN|RN999|WSDESK1|GD$gd|" >"$run/pms.out" 2>"$run/pms.err" || pms_status=$?
# Every request answered, two of them not OK (the unknown key coder and room): status 1.
[ "${pms_status:-0}" -eq 1 ] ||
  fail "fias-pms: exit status ${pms_status:-0}, expected 1 ($(cat "$run/pms.err"))"
grep -qxF 'fias-pms: 2 of 6 answers not OK: KA UR KA NG' "$run/pms.err" ||
  fail "fias-pms did not name the answers not OK: $(cat "$run/pms.err")"
grep -q '^< LD|.*|IFDL|RT4|CGFidCryptAB;' "$run/pms.out" || fail "no link description with IFDL, RT and CG"
grep -q '^fias-pms: the CG verifies' "$run/pms.err" || fail "the cryptogram did not verify: $(cat "$run/pms.err")"
! log_text | grep -q 'GVDpVnl6qYlTQXQJZxXdbw' || fail "the log shows the AuthKey"
[ "$(grep -c '^< LR|RI' "$run/pms.out")" -ge 4 ] || fail "fewer than 4 link records"
[ "$(field '^< KA|.*|WSDESK1|G#77|' AS)" = OK ] || fail "the card on encoder 1 was not issued"
[ "$(field '^< KA|.*|KC2|WSDESK2|' AS)" = OK ] || fail "the card on encoder 2 was not issued"
[ "$(field '^< KZ|' RN)" = 1012 ] || fail "the card read back names no room 1012"
[ "$(field '^< KZ|' GN)" = 王五 ] || fail "the card read back names no guest"
[ "$(field '^< KZ|' G#)" = 77 ] || fail "the card read back names no reservation"
[ "$(grep -c '^< KA|ASOK|.*|KC2|WSDESK2|' "$run/pms.out")" -eq 2 ] || fail "the erase was not answered OK"
[ "$(field '^< KA|.*|KC9|' AS)" = UR ] || fail "an unknown key coder was not answered UR"
[ "$(grep '^< KA|' "$run/pms.out" | tail -n 1 | tr '|' '\n' | sed -n 's/^AS//p')" = NG ] ||
  fail "an unknown room was not answered NG"
grep -q '^< LE|' "$run/pms.out" || fail "the link end was not answered"
grep -q '^makecard' "$run/WrenSim-COM2.log" || fail "encoder 2 wrote no card"
[ "$(grep -c '^makecard' "$run/WrenSim.log")" -eq 1 ] || fail "encoder 1 did not write exactly one card"
if [ "$program" = doorlock-service ]; then
  grep -q 'FIAS链路已建立' "$run/stderr" || fail "the service did not say that the link is made"
fi
echo "passed: link start (authenticated), issue on two encoders, read, erase, unknown encoder and room"

# --- two encoders at once, after the PMS came back
printf '[Encoder]\r\nDelayMs=2000\r\n' >"$run/WrenSim.ini"
"$run/fias-pms" --port "$pms_port" --timeout 30 --end \
  "KR|KC1|KTD|RN1012|WSDESK1|GD$gd|" "KR|KC2|KTN|RN0101|WSDESK2|GD$gd|" \
  >"$run/pms.out" 2>"$run/pms.err" || fail "fias-pms (again): exit status $?"
answers=$(grep '^< KA|' "$run/pms.out" | tr '|' '\n' | sed -n 's/^KC//p' | tr '\n' ' ')
[ "$answers" = "2 1 " ] || fail "the answers came for the encoders $answers, not 2 then 1"
[ "$(log_text | grep -c 'FIAS链路已建立')" -ge 2 ] || fail "the link was not made again"
echo "passed: the PMS came back; two encoders at the same time"

# --- the program's stop while linked
printf '[Encoder]\r\n' >"$run/WrenSim.ini"
("$run/fias-pms" --port "$pms_port" --timeout 30 --hold 60 >"$run/pms.out" 2>"$run/pms.err") &
pids+=("$!")
await grep -q '^> LA|' "$run/pms.out" || fail "the link was not made a third time"
kill -TERM "$pid"
await bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end within 30 s"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
pid=""
await grep -q '^< LE|' "$run/pms.out" || fail "no LE at the program's stop"
echo "passed: the stop sends LE"
