#!/usr/bin/env bash
# The Windows service with OPERA Cloud's roomKeysOutbound endpoint on, under wine: the
# endpoint on loopback as plain HTTP (as behind a reverse proxy), in a run folder with a
# Chinese name, on the simulated encoder. opera-request.exe (also under wine) posts a
# New key, a Duplicate, a Read and a Remove as OPERA Cloud would: each is answered 201
# with responseCode OK; the encoder's journal holds two cards with the same start (the
# copy takes the stay's start), the Read's readcard and the Remove's deletecard; the
# token is no longer in Option.ini as it was entered, nor in the log; another token is
# 401. Then Ctrl+C: exit status 0, the port closed, no encoder host left. Whether the
# bodies keep to the contract is checked on Linux, through Prism
# (tests/program/opera-test.sh).
#
#   opera-e2e-test.sh BUILD_DIR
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
work="$(temp_folder opera-e2e)"
pids=()
clean_up_at_exit "$work" 'for p in $(wine_hosts); do kill -KILL "$p" 2>/dev/null || true; done'
run="$work/门锁OPERA"
mkdir "$run"

for f in doorlock-service.exe doorlock-encoder-host.exe opera-request.exe WrenDll.dll libpq.dll \
  Client.db; do
  [ -f "$bin/$f" ] || fail "$bin/$f is missing"
done
cp "$bin"/*.exe "$bin"/*.dll "$bin/Client.db" "$run/"
free_port || fail "no free port found"
opera_port=$port
free_port || fail "no free port found"
[ "$port" != "$opera_port" ] || free_port || fail "no second free port found"
token='token-of-the-wine-test'
app_key=9b2d6c1e-4f3a-4e8b-a7d5-3c0e1f2a4b6d
printf '%s\r\n' '[SysOption]' "DoorlockPortNo=$port" '[Server]' 'ListenAddress=127.0.0.1' \
  '[DoorlockOption]' 'SaveDoorlockRecord=1' \
  '[FiasRooms]' '1012=A,10,1012' \
  '[Opera]' 'Enabled=1' 'Address=127.0.0.1' "Port=$opera_port" 'HotelId=HOTEL1' \
  "BearerToken=$token" "AppKey=$app_key" >"$run/Option.ini"

start "$run" service ./doorlock-service.exe
await listening "$opera_port" || fail "the endpoint does not listen on port $opera_port"
echo "run folder: $run, endpoint on http://127.0.0.1:$opera_port/fof/v1"

# --- the token kept as its hash only
begin "the credentials sealed"
if grep -qF "$token" "$run/Option.ini"; then
  fail "the bearer token is still in Option.ini as it was entered"
fi
grep -q '^BearerTokenHash=.' "$run/Option.ini" || fail "Option.ini holds no BearerTokenHash"
passed "the credentials sealed"

# opera-request.exe under wine, from the run folder: `post ARGS...` sets `out` (the
# status line and the body, without CRs) and `code` (its exit status).
export OPERA_BEARER_TOKEN=$token OPERA_APP_KEY=$app_key
post() {
  code=0
  out=$(cd "$run" && "$WINELOADER" ./opera-request.exe --url "http://127.0.0.1:$opera_port/fof/v1" \
    --hotel HOTEL1 -t 30 "$@" 2>"$work/opera-request.err" | tr -d '\r') || code=$?
}
# Posts ARGS and fails unless the answer is 201 with responseCode OK.
post_ok() {
  post "$@"
  echo "$* (opera-request.exe): exit status $code: $(head -n 1 <<<"$out")"
  if [ "$code" -ne 0 ] || [[ "$(head -n 1 <<<"$out")" != "201 "* ]] ||
    ! grep -q '"responseCode": *"OK"' <<<"$out"; then
    fail "$*: exit status $code: $out"
  fi
}
journal() { tr -d '\r' <"$run/WrenSim.log" 2>/dev/null | grep "^$1 " || true; }

# --- a card cut, copied, read and removed
begin "New, Duplicate, Read, Remove"
end=$(date -d 'tomorrow 12:00' +%Y-%m-%dT%H:%M:%S%:z)
stay=(--room 1012 --reservation R1 --end "$end")
post_ok --key-type New "${stay[@]}"
[ "$(journal makecard | wc -l)" -eq 1 ] || fail "New: $(journal makecard | wc -l) cards"
post_ok --key-type Duplicate "${stay[@]}"
mapfile -t cards < <(journal makecard)
[ "${#cards[@]}" -eq 2 ] || fail "Duplicate: ${#cards[@]} cards in all"
first=$(cut -d'|' -f4 <<<"${cards[0]}")
copy=$(cut -d'|' -f4 <<<"${cards[1]}")
[ -n "$first" ] && [ "$copy" = "$first" ] ||
  fail "the copy starts at $copy, the new key at $first"
[[ "${cards[1]}" == *"|1012|"* ]] || fail "the card's room code is not 1012: ${cards[1]}"
echo "makecard twice, both from $first"
reads=$(journal readcard | wc -l)
post_ok --key-type Read "${stay[@]}"
[ "$(journal readcard | wc -l)" -eq $((reads + 1)) ] || fail "Read read no card"
grep -q '"roomId": *"1012"' <<<"$out" || fail "Read names no room 1012: $out"
# (the simulator erases before each card it writes too)
erased=$(journal deletecard | wc -l)
post_ok --key-type Remove "${stay[@]}"
[ "$(journal deletecard | wc -l)" -eq $((erased + 1)) ] || fail "Remove erased no card"
[[ "$(tr -d '\r' <"$run/WrenSim.log" | tail -n 1)" == "deletecard "* ]] ||
  fail "the journal does not end with the card's erasing"
passed "New, Duplicate, Read, Remove"

begin "wrong credentials"
OPERA_BEARER_TOKEN=another-token post --key-type Read "${stay[@]}"
[[ "$(head -n 1 <<<"$out")" == "401 "* ]] || fail "another token: exit status $code: $out"
echo "another token: $(head -n 1 <<<"$out")"
passed "wrong credentials"

if grep -qF "$token" "$run"/*.LOG; then
  fail "the bearer token is in the log"
fi

# --- Ctrl+C
begin "Ctrl+C"
kill -INT "$pid"
await_exit "$pid"
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+C"
! listening "$opera_port" || fail "port $opera_port still open"
for _ in $(seq 100); do no_wine_host && break; sleep 0.1; done
no_wine_host || fail "an encoder host outlived the service: $(wine_hosts)"
passed "Ctrl+C"
echo "passed: a card cut, copied, read and removed through the endpoint under wine"
