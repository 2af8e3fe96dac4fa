#!/usr/bin/env bash
# A stop while card issues wait for the encoder behind one in progress: the one on the
# encoder finishes and its reply (200) arrives; the waiting ones never reach the
# encoder and are answered as failed (500, "发卡失败"); exactly one card is written, and
# the program ends with status 0.
#
#   stop-queued-issues-test.sh BIN_DIR doorlock-interface|doorlock-service CLIENTS
#
# The simulated encoder takes DelayMs=1500 for each card operation. Each of CLIENTS
# clients sends one IssueCard on a connection of its own, the first alone, the others
# once the first is being performed; SIGTERM follows as soon as the log shows all of
# them being performed (the others then wait for the encoder).
set -euo pipefail

bin="$(cd "$1" && pwd)"
program="$2"
clients="$3"
fail() {
  echo "FAILED ($program, $clients clients): $*" >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder stop-queued)"
pid=""
clean_up_at_exit "$run"

performing() { [ "$(log_text | grep -c '执行操作->' || true)" -ge "$1" ]; }

free_port || fail "no free port found"
start_in_run_folder "$bin" "$program" 1500

declare -a fds
for ((i = 0; i < clients; i++)); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  fds[i]=$fd
  issue_request "$((10 + i))" >&"$fd"
  # The first one reaches the encoder before any other asks for it.
  if [ "$i" -eq 0 ]; then await performing 1 || fail "the first card issue was never started"; fi
done
await performing "$clients" || fail "not every card issue was started"
kill -TERM "$pid"

successes=0
failures=0
card=""
for ((i = 0; i < clients; i++)); do
  reply=""
  IFS= read -r -d '' -t 20 reply <&"${fds[i]}" || fail "client $i got no reply (got '$reply')"
  if [[ "$reply" =~ \<ResultCode\>200\</ResultCode\>.*\<CardNo\>([0-9]+)\</CardNo\> ]]; then
    [ "$i" -eq 0 ] || fail "client $i, which waited for the encoder, got a card: $reply"
    card="${BASH_REMATCH[1]}"
    successes=$((successes + 1))
  elif [[ "$reply" == *"<ResultCode>500</ResultCode><ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo>"* ]]; then
    failures=$((failures + 1))
  else
    fail "client $i: unexpected reply $reply"
  fi
done
[ "$successes" -eq 1 ] && [ "$failures" -eq $((clients - 1)) ] ||
  fail "$successes replies with a card and $failures failed ones"

await bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end within 30 s of SIGTERM"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"

grep -q "^CurrentCardNo=$card"$'\r'"\?$" "$run/Option.ini" ||
  fail "Option.ini does not keep card number $card: $(cat "$run/Option.ini")"
journal="$(cat "$run/WrenSim.log")"
[ "$(grep -c '^makecard' <<<"$journal" || true)" -eq 1 ] ||
  fail "not exactly one card written: $journal"
[ "$(tail -n 1 <<<"$journal")" = "closecomm -> 0" ] || fail "the encoder's port was not closed last"
[ "$(log_text | grep -c '程序正在停止，设备操作未执行' || true)" -eq $((clients - 1)) ] ||
  fail "the turned-away issues are not each logged"
echo "PASSED ($program, $clients clients)"
