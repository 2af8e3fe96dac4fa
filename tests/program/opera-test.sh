#!/usr/bin/env bash
# OPERA Cloud's roomKeysOutbound calls to the real service, through Stoplight's Prism as
# a validating proxy of the contract (prism proxy ... --errors), as OPERA Cloud would
# post them: a card cut, copied, read and removed on the simulated encoder, a key the
# lock cannot make, wrong credentials, another hotel, a body without offsets, a busy
# encoder. No request of ours and no answer of the service may carry a violation in
# Prism's sl-violations field, except the request meant to be bad, which Prism answers
# 422 itself (and the service 400, asked directly).
#
#   opera-test.sh BIN_DIR CONTRACT SOURCE_ROOT
#
# Exits 77 (skipped, said loudly) when Prism cannot be installed.
set -euo pipefail

bin="$(cd "$1" && pwd)"
contract=$2 root=$3
program=doorlock-service
fail() {
  echo "FAILED: $*" >&2
  [ -f "$run/prism.log" ] && { echo "--- prism.log" >&2; tail -40 "$run/prism.log" >&2; }
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
if ! prism=$(bash "$root/scripts/prism.sh"); then
  echo "SKIPPED: Prism cannot be installed (scripts/prism.sh); nothing was checked" >&2
  exit 77
fi
run="$(temp_folder opera)"
pid=""
pids=()
clean_up_at_exit "$run"

free_port || fail "no free port found"
opera_port=$port
free_port || fail "no free port found"
proxy_port=$port
free_port || fail "no free port found"

app_key=0f8fad5b-d9cb-469f-a165-70867728950e
start_in_run_folder "$bin" "$program" 0 "$(printf '%s\r\n' \
  '[Server]' 'ListenAddress=127.0.0.1' \
  '[DoorlockOption]' 'SaveDoorlockRecord=1' \
  '[FiasRooms]' '1012=A,10,1012' '1013=A,10,1013' \
  '[Opera]' 'Enabled=1' 'Address=127.0.0.1' "Port=$opera_port" 'HotelId=HOTEL1' \
  'BearerToken=token-of-the-test' "AppKey=$app_key" 'AnswerSeconds=2')"
await listening "$opera_port" || fail "the endpoint does not listen on port $opera_port"
grep -q 'BearerToken=$\|BearerToken=\r$' "$run/Option.ini" ||
  grep -q 'BearerTokenHash=blake2b:' "$run/Option.ini" ||
  fail "the bearer token is still in Option.ini as it was entered"
if grep -q 'token-of-the-test' "$run/Option.ini" "$run"/*.LOG; then
  fail "the bearer token is in Option.ini or the log"
fi

"$prism" proxy "$contract" "http://127.0.0.1:$opera_port/fof/v1" --errors \
  --host 127.0.0.1 --port "$proxy_port" >"$run/prism.log" 2>&1 &
pids+=($!)
await listening "$proxy_port" || fail "Prism does not listen on port $proxy_port"

export OPERA_BEARER_TOKEN=token-of-the-test OPERA_APP_KEY=$app_key
failures=0
# The violations Prism lists in an answer (-i output), "request" or "response" ones.
violations() {
  python3 -c '
import json, sys
side = sys.argv[1]
for line in sys.stdin.read().split("\n\n", 1)[0].splitlines()[1:]:
    name, _, value = line.partition(": ")
    if name.lower() == "sl-violations":
        for v in json.loads(value):
            if v["location"][0] == side:
                print(".".join(v["location"]), v["message"])' "$1"
}
# Posts through Prism: `call STATUS CODE ARGS...` expects the HTTP status and, for 201,
# the responseCode; neither side may break the contract.
call() {
  local status=$1 code=$2 out
  shift 2
  out=$("$bin/opera-request" -i --url "http://127.0.0.1:$proxy_port" --hotel HOTEL1 \
    "$@" 2>&1) || true
  local got
  got=$(head -1 <<<"$out" | cut -d' ' -f1)
  if [ "$got" != "$status" ]; then
    echo "FAIL: $* -> $(head -1 <<<"$out"), not $status" >&2
    echo "$out" >&2
    failures=$((failures + 1))
    return
  fi
  if [ "$status" = 201 ] && ! grep -q "\"responseCode\": *\"$code\"" <<<"$out"; then
    echo "FAIL: $* -> responseCode not $code:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
    return
  fi
  local found
  found=$( (violations request; violations response) <<<"$out")
  if [ -n "$found" ]; then
    echo "FAIL: $* broke the contract:" >&2
    echo "$found" >&2
    failures=$((failures + 1))
    return
  fi
  echo "ok   $status $code  $*"
}
cards() { grep -c '^makecard ' "$run/WrenSim.log" 2>/dev/null || true; }

end=$(date -d 'tomorrow 12:00' +%Y-%m-%dT%H:%M:%S%:z)
stay=(--room 1012 --reservation R1 --end "$end")
call 201 OK --key-type New "${stay[@]}"
[ "$(cards)" = 1 ] || fail "New cut $(cards) cards"
first=$(grep '^makecard ' "$run/WrenSim.log" | tail -1 | cut -d'|' -f4)
call 201 OK --key-type Duplicate "${stay[@]}"
[ "$(cards)" = 2 ] || fail "Duplicate: $(cards) cards in all"
copy=$(grep '^makecard ' "$run/WrenSim.log" | tail -1 | cut -d'|' -f4)
[ "$copy" = "$first" ] || fail "the copy starts at $copy, the new key at $first"
[[ "$(grep '^makecard ' "$run/WrenSim.log" | tail -1)" == *"|1012|"* ]] ||
  fail "the card's room code is not 1012"
call 201 OK --key-type Read "${stay[@]}"
call 201 UR --key-type OneShot "${stay[@]}"
call 201 UR --key-type New --room 9999 --end "$end"
call 201 OK --key-type Remove "${stay[@]}"
grep -q '^deletecard ' "$run/WrenSim.log" || fail "Remove erased nothing"
OPERA_BEARER_TOKEN=another-token call 401 - --key-type Read "${stay[@]}"
out=$("$bin/opera-request" -i --url "http://127.0.0.1:$proxy_port" --hotel OTHER \
  --key-type Read "${stay[@]}" 2>&1) || true
[[ "$(head -1 <<<"$out")" == 404* ]] || fail "another hotel: $(head -1 <<<"$out")"
[ -z "$(violations response <<<"$out")" ] || fail "the 404 breaks the contract: $out"

# A body without an offset: Prism stops it (422); the service, asked directly, says 400.
sed "s/$(date +%:z)\"/\"/g" < <("$bin/opera-request" -n --key-type New "${stay[@]}") \
  >"$run/no-offset.json"
out=$("$bin/opera-request" -i --url "http://127.0.0.1:$proxy_port" --hotel HOTEL1 \
  --body "$run/no-offset.json" 2>&1) || true
[[ "$(head -1 <<<"$out")" == 422* ]] || fail "Prism let a body without offsets through: $out"
out=$("$bin/opera-request" -i --url "http://127.0.0.1:$opera_port/fof/v1" --hotel HOTEL1 \
  --body "$run/no-offset.json" 2>&1) || true
[[ "$(head -1 <<<"$out")" == 400* ]] || fail "a body without offsets: $(head -1 <<<"$out")"

# A busy encoder: each card takes 3 s (erase and write), AnswerSeconds is 2. The second
# call, behind the first, cannot reach the encoder in time: BY, and no card is cut for
# it afterwards; the first is answered with its card.
printf '[Encoder]\r\nDelayMs=1500\r\n' >"$run/WrenSim.ini"
before=$(cards)
"$bin/opera-request" --url "http://127.0.0.1:$proxy_port" --hotel HOTEL1 \
  --key-type New --room 1013 --end "$end" >"$run/first-call" 2>&1 &
first_call=$!
sleep 0.5
call 201 BY --key-type Duplicate --room 1013 --end "$end"
wait "$first_call" || true
grep -q '"responseCode": *"OK"' "$run/first-call" || fail "the call on the encoder: $(cat "$run/first-call")"
sleep 4
[ "$(cards)" = $((before + 1)) ] || fail "cards after the busy encoder: $(cards), not $((before + 1))"

[ "$failures" = 0 ] || fail "$failures call(s) failed"
echo "every call answered as the contract says, and every card as asked"
