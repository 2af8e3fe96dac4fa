#!/usr/bin/env bash
# The card counter survives SIGKILL. The program doorlock-interface runs offscreen in a
# temporary run folder with the simulated encoder while several clients issue cards on
# kept connections; after a random delay it is killed with SIGKILL and started again,
# KILLS times over. Checked after every kill, and over all runs at the end:
#   - Option.ini reads back whole: every line is a section, a key=value pair or blank,
#     and [DoorlockOption] holds CurrentCardNo as a number;
#   - CurrentCardNo never goes backwards from one run to the next, and is never behind
#     a card number the encoder was asked to write (the counter is saved before the
#     card is written);
#   - no card number reaches the encoder twice: every makecard in the simulator's
#     journal WrenSim.log carries a number of its own, whatever its status (a number
#     taken by a failed write is not handed out again either);
#   - no encoder host outlives the program: after every kill, the hosts running from
#     the run folder are counted, and must be gone within 5 seconds.
#
#   crash-test.sh BIN_DIR BENCH_DIR
#
# BIN_DIR holds doorlock-interface, libWrenDll.so and Client.db; BENCH_DIR holds the
# load generator server-load. Settings through the environment:
#   KILLS         how many times the program is killed (default 20)
#   CLIENTS       concurrent issuing clients (default 4)
#   MAX_DELAY_MS  the delay before a kill is drawn from 0 to this, counted from the
#                 program's start (default 2000); the first run always waits until
#                 the encoder has been asked to write a card, so that however slowly
#                 a loaded machine starts the program, the checks see cards
#   SEED          seed of the random delays (default: the process id), printed so
#                 that a failing run can be repeated
#   KEEP_RUN=1    keep the run folder (its path is printed)
set -euo pipefail

bin="$(cd "$1" && pwd)"
bench="$(cd "$2" && pwd)"
kills=${KILLS:-20}
clients=${CLIENTS:-4}
max_delay_ms=${MAX_DELAY_MS:-2000}
seed=${SEED:-$$}
RANDOM=$seed
run="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-crash.XXXXXX")"
pid=""
load_pid=""
cleanup() {
  if [ -n "$load_pid" ]; then kill -KILL "$load_pid" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ "${KEEP_RUN:-0}" = 1 ]; then echo "run folder kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT

fail() {
  echo "FAILED (SEED=$seed, after $killed kills): $*" >&2
  echo "--- Option.ini" >&2
  cat -A "$run/Option.ini" >&2 || true
  echo "--- standard error of the last run" >&2
  tail -n 20 "$run/stderr" >&2 || true
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"


# Prints CurrentCardNo of [DoorlockOption]; fails when any line of Option.ini is not
# a section, a key=value pair or blank, or when the value is missing or no number.
read_counter() {
  awk '
    { sub(/\r$/, "") }
    /^[ \t]*$/ { next }
    /^\[[^]]*\][ \t]*$/ { section = $0; next }
    /^[^=]+=/ {
      if (section == "[DoorlockOption]" && $0 ~ /^CurrentCardNo=/) {
        value = substr($0, 15); found++
      }
      next
    }
    { print "malformed line " NR ": " $0 > "/dev/stderr"; bad = 1 }
    END {
      if (bad || found != 1 || value !~ /^-?[0-9]+$/) exit 1
      print value
    }' "$run/Option.ini"
}

# The highest card number written to the encoder so far (makecard lines of any
# status), as a decimal number; -1 when none.
highest_made() {
  # Five upper-case hexadecimal digits each: the text order is the numeric order.
  local highest
  highest=$(awk -F'|' '/^makecard / { print $2 }' "$run/WrenSim.log" 2>/dev/null | LC_ALL=C sort | tail -n 1)
  if [ -n "$highest" ]; then echo $((16#$highest)); else echo -1; fi
}

# True once the encoder has been asked to write any card.
card_made() {
  grep -q '^makecard ' "$run/WrenSim.log" 2>/dev/null
}

killed=0
free_port || fail "no free port found"

cp "$bin/doorlock-interface" "$bin/doorlock-encoder-host" "$bin/Client.db" "$bin/libWrenDll.so" "$run/"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nCurrentCardNo=1\r\n' "$port" \
  >"$run/Option.ini"

echo "crash test: $kills kills, $clients clients, delays up to $max_delay_ms ms, SEED=$seed"
previous=$(read_counter) || fail "the first Option.ini does not read"
for killed in $(seq 0 $((kills - 1))); do
  (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run/doorlock-interface" \
    >/dev/null 2>"$run/stderr") &
  pid=$!
  # The delay counts from the start: a short one kills the program before it listens.
  delay_ms=$((RANDOM % (max_delay_ms + 1)))
  started=""
  deadline_us=$((${EPOCHREALTIME/./} + delay_ms * 1000))
  startup_deadline_us=$((${EPOCHREALTIME/./} + 30000000))
  while [ "${EPOCHREALTIME/./}" -lt "$deadline_us" ] || { [ "$killed" -eq 0 ] && ! card_made; }; do
    if [ -z "$load_pid" ] && listening "$port"; then
      "$bench/server-load" --port "$port" --clients "$clients" --requests 10000000 \
        --mode keep --request issue --max-seconds 60 >/dev/null 2>&1 &
      load_pid=$!
      started=1
    fi
    if [ "${EPOCHREALTIME/./}" -ge "$startup_deadline_us" ]; then
      [ -n "$load_pid" ] || fail "the program does not listen on port $port"
      fail "no card was written within 30 s of the program's start"
    fi
    sleep 0.02
  done
  hosts_before=$(encoder_hosts "$run" | wc -l)
  kill -KILL "$pid" 2>/dev/null || fail "the program ended by itself"
  wait "$pid" 2>/dev/null || true
  pid=""
  hosts_left=$(encoder_hosts "$run" | wc -l)
  for _ in $(seq 50); do
    no_encoder_host "$run" && break
    sleep 0.1
  done
  no_encoder_host "$run" ||
    fail "encoder hosts $(echo $(encoder_hosts "$run")) outlived the program (kill $((killed + 1)))"
  if [ -n "$load_pid" ]; then
    kill -KILL "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi

  counter=$(read_counter) || fail "Option.ini does not read back whole after kill $((killed + 1))"
  [ "$counter" -ge "$previous" ] ||
    fail "CurrentCardNo went back from $previous to $counter after kill $((killed + 1))"
  made=$(highest_made)
  [ "$made" -le "$counter" ] ||
    fail "card $made was written but CurrentCardNo is $counter after kill $((killed + 1))"
  echo "kill $((killed + 1)) after ${delay_ms} ms$([ -z "$started" ] && echo ' (before the port listened)'): CurrentCardNo $previous -> $counter; encoder hosts: $hosts_before before the kill, $hosts_left just after, 0 left"
  previous=$counter
done
killed=$kills

# Every number once among all makecard lines, whatever their status.
made_lines=$(grep -c '^makecard ' "$run/WrenSim.log" || true)
duplicates=$(awk -F'|' '/^makecard / { print $2 }' "$run/WrenSim.log" | sort | uniq -d)
[ -z "$duplicates" ] || fail "card numbers written more than once: $(echo $duplicates)"
successes=$(grep -c '^makecard .* -> 0$' "$run/WrenSim.log" || true)
[ "$made_lines" -gt 0 ] || fail "no card was issued in any run"
echo "passed: $kills kills, $made_lines cards written ($successes with status 0), no number twice," \
  "CurrentCardNo from 1 to $previous, no encoder host left after any kill"
