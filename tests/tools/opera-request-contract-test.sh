#!/usr/bin/env bash
# opera-request's bodies and headers against the OPERA Cloud contract: every keyType and
# roomKeyType it can send goes through Prism's mock of the contract with --errors, which
# lists what breaks the contract in its sl-violations header field. No request of
# opera-request may have a violation; two requests that break the contract (a required
# property missing, an x-app-key that is no UUID) must have one, so the check itself is
# seen to work. (The mock's own answers are not looked at: it makes up bodies that
# break the contract's formats.)
#
#   opera-request-contract-test.sh OPERA_REQUEST CONTRACT SOURCE_ROOT
#
# Exits 77 (skipped, said loudly) when the contract file or npm is not there.
set -euo pipefail
opera_request=$1 contract=$2 root=$3

if [ ! -f "$contract" ]; then
  echo "SKIPPED: the OPERA Cloud contract $contract is not there; nothing was checked" >&2
  exit 77
fi
if ! prism=$(bash "$root/scripts/prism.sh"); then
  echo "SKIPPED: Prism cannot be installed (scripts/prism.sh); nothing was checked" >&2
  exit 77
fi

work=$(mktemp -d)
prism_pid=
cleanup() {
  if [ -n "$prism_pid" ]; then kill "$prism_pid" 2>/dev/null || true; wait "$prism_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$prism" mock "$contract" --errors --host 127.0.0.1 --port "$port" >"$work/prism.log" 2>&1 &
prism_pid=$!
for _ in $(seq 1 120); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$prism_pid" 2>/dev/null || { cat "$work/prism.log"; echo "FAIL: Prism ended" >&2; exit 1; }
  sleep 0.5
done

export OPERA_BEARER_TOKEN=token-of-the-test OPERA_APP_KEY=0f8fad5b-d9cb-469f-a165-70867728950e
failures=0
# The request-side violations that Prism lists in the answer, one per line.
request_violations() {
  python3 -c '
import json, sys
for line in sys.stdin.read().split("\n\n", 1)[0].splitlines()[1:]:
    name, _, value = line.partition(": ")
    if name.lower() == "sl-violations":
        for v in json.loads(value):
            if v["location"][0] == "request":
                print(".".join(v["location"]), v["message"])'
}
# Runs opera-request with the arguments after "clean" (no request violation expected) or
# "violates" (one expected).
expect() {
  local want=$1 out found
  shift
  out=$("$opera_request" -i --url "http://127.0.0.1:$port" --hotel HOTEL1 "$@" 2>&1) || true
  if ! head -1 <<<"$out" | grep -q '^[0-9][0-9][0-9] '; then
    echo "FAIL: opera-request $* got no answer from Prism:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
    return
  fi
  found=$(request_violations <<<"$out")
  if [ "$want" = clean ] && [ -n "$found" ]; then
    echo "FAIL: opera-request $* sent a request that breaks the contract:" >&2
    echo "$found" >&2
    failures=$((failures + 1))
  elif [ "$want" = violates ] && [ -z "$found" ]; then
    echo "FAIL: opera-request $* broke the contract, and Prism did not say so:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  else
    echo "ok   $want  $*${found:+ -> $found}"
  fi
}

for key_type in New Lost Duplicate ReEncode OneShot Read Remove ModifyStay RoomMove; do
  expect clean --key-type "$key_type" --room 1012 --reservation 112233
done
for room_key_type in HardKey MobileKey PinCode KeyPayload; do
  expect clean --room-key-type "$room_key_type" --room 1012
done
expect clean --key-type Read
expect clean --room 1012 --start 2024-05-01T14:00:00+02:00 --end 2024-05-03T12:00:00Z

# What the contract refuses.
"$opera_request" -n --room 1012 | python3 -c 'import json, sys; b = json.load(sys.stdin); del b["keyUserType"]; print(json.dumps(b))' >"$work/missing.json"
expect violates --body "$work/missing.json"
OPERA_APP_KEY=not-a-uuid expect violates --room 1012

if [ "$failures" -ne 0 ]; then
  echo "$failures request(s) did not get the answer expected" >&2
  exit 1
fi
