#!/usr/bin/env bash
# A stop while a card is being issued: the card's reply still reaches the client, a
# request queued behind it on the same kept connection is dropped, and the program
# ends with status 0.
#
#   stop-during-issue-test.sh BIN_DIR doorlock-interface|doorlock-service
#
# The simulated encoder takes DelayMs=2000 for each card operation. Two IssueCard
# requests with KeepConnection are sent in one piece; SIGTERM follows as soon as the
# log shows the first one being performed. The client must then read the first
# reply (200 and the card number that Option.ini keeps), then the end of the
# connection; the log must say that the second request's bytes were dropped, and the
# encoder must have written exactly one card before its port was closed.
set -euo pipefail

bin="$(cd "$1" && pwd)"
program="$2"
fail() {
  echo "FAILED ($program): $*" >&2
  show_run_folder "$run" "$run/stderr"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
run="$(temp_folder stop-issue)"
pid=""
clean_up_at_exit "$run"

performing() { [[ "$(log_text)" == *"执行操作->"* ]]; }

free_port || fail "no free port found"
start_in_run_folder "$bin" "$program" 2000

second_bytes=$(($(issue_request 11 | wc -c)))
exec 3<>"/dev/tcp/127.0.0.1/$port"
{
  issue_request 10
  issue_request 11
} >&3
await performing || fail "the first card issue was never started"
kill -TERM "$pid"

reply=""
IFS= read -r -d '' -t 20 reply <&3 || fail "no reply to the card issue in progress (got '$reply')"
[[ "$reply" =~ \<ResultCode\>200\</ResultCode\>.*\<CardNo\>([0-9]+)\</CardNo\> ]] ||
  fail "reply: $reply"
card="${BASH_REMATCH[1]}"
rest=""
if IFS= read -r -d '' -t 20 rest <&3; then fail "a second reply: $rest"; fi
[ -z "$rest" ] || fail "bytes after the reply: $rest"
exec 3>&-

await bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end within 30 s of SIGTERM"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"

grep -q "^CurrentCardNo=$card"$'\r'"\?$" "$run/Option.ini" ||
  fail "Option.ini does not keep card number $card: $(cat "$run/Option.ini")"
journal="$(cat "$run/WrenSim.log")"
[ "$(grep -c '^makecard' <<<"$journal" || true)" -eq 1 ] || fail "not exactly one card written"
[ "$(tail -n 1 <<<"$journal")" = "closecomm -> 0" ] || fail "the encoder's port was not closed last"
dropped="服务器正在停止，丢弃未处理的数据${second_bytes}字节"
[ "$(log_text | grep -c "$dropped")" -eq 1 ] || fail "the log does not say once: $dropped"
[[ "$(log_text)" != *"房间(11)"* ]] || fail "the queued request was performed"
echo "passed: $program (card $card replied during the stop)"
