#!/usr/bin/env bash
# The service doorlock-service as systemd runs it: from the working folder /, its
# files in a fresh run folder given by --run-folder (Option.ini naming a free port,
# Client.db, the simulated encoder library), stopped with signals.
#
#   service-test.sh BIN_DIR TESTS_DIR CASE
#
# BIN_DIR holds doorlock-service, pms-request, libWrenDll.so and Client.db; TESTS_DIR
# holds notify-listener and libWrenDllWithoutDeletecard.so. Cases:
#   serve                  no Qt library linked; the start line with the port on
#                          standard error; a card issued through the socket; SIGTERM:
#                          exit status 0, the port closed, the stop line, the log's
#                          last line the encoder port's closing
#   own-folder             without --run-folder the program's own folder is the run
#                          folder; SIGINT: exit status 0
#   stop-signals           SIGHUP, SIGINT and SIGTERM each: the orderly stop, exit
#                          status 0, the log ending with the encoder port's closing
#   second-signal          a stop signal while a card operation holds the shut-down up,
#                          then another one of any of the three kinds: the process ends
#                          at once, by the second signal
#   early-stop             a SIGTERM waiting for the program before its start-up has
#                          begun (blocked and pending until the program takes it): the
#                          program stops in order before it serves, exit status 0
#   stop-while-loading     a SIGTERM while the program's libraries are initialised
#                          (sent by libStopWhileLoading.so, put first with LD_PRELOAD):
#                          the program stops in order before it serves, exit status 0
#   stop-during-start-up   two encoders (the FIAS link's second one), a library that
#                          takes 20 s to load: a SIGTERM while the first encoder's host,
#                          then while the second one's, waits for it: the program stops
#                          in order at once (exit status 0, printing how long it took),
#                          not after the loads
#   stderr-reader-gone     the reader of standard error has gone away: the stop line
#                          cannot be written (SIGPIPE), the stop is orderly all the same
#   closed-stdio           started with standard input and output closed: descriptors
#                          0 and 1 are /dev/null in the running service (not its own
#                          pipe, which a line printed by the encoder library would then
#                          wake at every turn), a card is issued
#   notify                 READY=1 on NOTIFY_SOCKET once the port listens, STOPPING=1
#                          after SIGTERM
#   notify-queue-full      the notification socket's queue is full and nobody reads
#                          it: the service serves, and SIGTERM stops it promptly
#   check-config           --check-config beside the running service: 0 for a clean
#                          file with every setting listed, 2 for a mistyped key, 1 for
#                          a file saved as UTF-8 (0 after the conversion it names), 1
#                          for a missing run folder
#   command-line           --help, --version; an unknown option, an argument, a
#                          missing value, an empty run folder: exit status 2 and one
#                          line naming it
#   lock-file-of-root      a lock file of root's (0644) in the run folder: the service,
#                          running as nobody, starts and serves (needs root, else
#                          NOT RUN, status 77)
#   no-run-folder, unwritable-run-folder, unreadable-settings, second-instance (also
#   after the folder's lock files were removed), probe-in-the-way, no-encoder,
#   no-encoder-function,
#   port-out-of-range, port-in-use
#                          exit status 1 by itself (printing how long it took), the reason on standard
#                          error, no listening port
# The cases that run the service as nobody (as root) run a copy of it in the test's own
# folder, not the one in BIN_DIR, which nobody may be unable to reach (a clone inside a
# folder of mode 0700).
set -euo pipefail

bin="$(cd "$1" && pwd)"
tests="$(cd "$2" && pwd)"
case_name="$3"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
# Another user, as the service's unit runs it: nobody, without root's groups.
as_other_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# That user must reach the test's folder: a TMPDIR private to the caller gives way to
# /tmp, which every user may enter.
if [ "$(id -u)" -eq 0 ] && ! "${as_other_user[@]}" test -x "${TMPDIR:-/tmp}"; then
  export TMPDIR=/tmp
fi
work="$(temp_folder service)"
pids=()
clean_up_at_exit "$work"
run="$work/run"
mkdir "$run"

fail() {
  echo "FAILED: $*" >&2
  show_run_folder "$run" "$work"/*.err
  exit 1
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Starts the service from / with the given arguments, standard error into
# $work/NAME.err; sets `pid`. Environment assignments may come first, as with env.
start() {
  local name=$1
  shift
  (cd / && exec env "$@" 2>"$work/$name.err" >/dev/null) &
  pid=$!
  pids+=("$pid")
}

# Waits up to 30 s for process $1 to end; sets `status`.
await_exit() {
  await bash -c "! kill -0 $1 2>/dev/null" || fail "process $1 did not end within 30 s"
  status=0
  wait "$1" || status=$?
}

# Waits for process $1 to end within $2 ms; sets `status` and `took` (ms).
await_exit_within() {
  local started now
  started=$(now_ms)
  while kill -0 "$1" 2>/dev/null; do
    now=$(now_ms)
    [ $((now - started)) -le "$2" ] || fail "still running after $2 ms"
    sleep 0.01
  done
  took=$(($(now_ms) - started))
  status=0
  wait "$1" || status=$?
}

# Opens the test's folder to the other user (mktemp makes it 0700) and copies the
# service, with what it needs beside itself, into $work/program, which that user may
# read and run from: the service starts its encoder host from its own folder, so
# running the one in BIN_DIR would depend on the modes of the folders above the build.
# Sets `service` to the copy.
copy_for_other_user() {
  chmod 0755 "$work"
  mkdir -m 0755 "$work/program"
  copy_program "$bin" doorlock-service "$work/program"
  chmod -R a+rX "$work/program"
  service="$work/program/doorlock-service"
  "${as_other_user[@]}" test -x "$work/program/doorlock-encoder-host" ||
    fail "the other user cannot run $work/program/doorlock-encoder-host"
}

# The stop that came during start-up, before anything served: its line alone on
# standard error, no port listening, no encoder started (no line of its port in the log).
stopped_before_serving() {
  [ "$(cat "$work/service.err")" = "doorlock-service: stopped during start-up, before serving" ] &&
    ! listening "$port" && ! log_text | grep -q '串口'
}

log_ends_with_port_closing() {
  [[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]]
}

free_port || fail "no free port found"
cp "$bin/Client.db" "$bin/libWrenDll.so" "$run/"
# Reached from this machine only, as the test reaches it: no settings warning at the start.
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nListenAddress=127.0.0.1\r\n' "$port" \
  >"$run/Option.ini"
start_line="门锁接口监听服务器已经启动... (port $port)"
stop_line="接口监听服务器已经停止。"
failure_bound_ms=5000

# A start-up failure: exit status 1, ending by itself (never waiting for a stop; the
# bound is generous so that a loaded or sanitized build passes, and the time taken is
# printed), the reason on standard error (a line matching the extended regular
# expression $1), no listening port.
expect_start_failure() {
  local reason=$1
  shift
  start failure "$@"
  await_exit_within "$pid" "$failure_bound_ms"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -Eq -- "$reason" "$work/failure.err" || fail "no line matching: $reason"
  # (unless a first instance serves on it)
  [ -n "${first:-}" ] || ! listening "$port" || fail "port $port listens"
  echo "ended with status 1 after $took ms: $(grep -E -- "$reason" "$work/failure.err")"
}

case "$case_name" in
serve)
  if ldd "$bin/doorlock-service" | grep -i 'libQt'; then fail "doorlock-service links Qt"; fi
  start service "$bin/doorlock-service" --run-folder "$run"
  await listening "$port" || fail "the service does not listen on port $port"
  [ "$(head -n 1 "$work/service.err")" = "$start_line" ] || fail "no start line with the port"

  reply="$("$bin/pms-request" -p "$port" -t 30 issue --building A --floor 03 --room 12 \
    --guest "张三" --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00")" ||
    fail "issue: $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "issue: $reply"

  kill -TERM "$pid"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  ! listening "$port" || fail "port $port still open"
  [ "$(cat "$work/service.err")" = "$start_line"$'\n'"$stop_line" ] ||
    fail "standard error is not the start line and the stop line"
  [ "$(tail -n 1 "$run/WrenSim.log")" = "closecomm -> 0" ] || fail "the encoder's port was not closed last"
  [[ "$(log_text)" == *"房间(12)发卡成功"* ]] || fail "no card issue in the log"
  [[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] ||
    fail "the log does not end with the port's closing"
  ;;
own-folder)
  copy_program "$bin" doorlock-service "$run"
  start service "$run/doorlock-service"
  await listening "$port" || fail "the service does not listen on port $port"
  kill -INT "$pid"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGINT"
  [[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] ||
    fail "the log in the program's folder does not end with the port's closing"
  ;;
stop-signals)
  for signal in HUP INT TERM; do
    start service "$bin/doorlock-service" --run-folder "$run"
    await listening "$port" || fail "SIG$signal: the service does not listen on port $port"
    kill -"$signal" "$pid"
    await_exit "$pid"
    [ "$status" -eq 0 ] || fail "exit status $status after SIG$signal, expected 0"
    grep -qx "$stop_line" "$work/service.err" || fail "SIG$signal: no stop line"
    log_ends_with_port_closing || fail "SIG$signal: the log does not end with the port's closing"
    echo "SIG$signal: stopped in order, exit status 0"
  done
  ;;
second-signal)
  # Each card operation of the encoder takes 30 s: the shut-down waits for it.
  printf '[Encoder]\r\nDelayMs=30000\r\n' >"$run/WrenSim.ini"
  for signals in "TERM TERM" "INT TERM" "TERM INT" "HUP HUP" "INT HUP" "HUP TERM"; do
    read -r first second <<<"$signals"
    rm -f "$run"/*.LOG
    start service "$bin/doorlock-service" --run-folder "$run"
    await listening "$port" || fail "$signals: the service does not listen on port $port"
    "$bin/pms-request" -p "$port" -t 60 erase >/dev/null 2>&1 &
    client=$!
    pids+=("$client")
    await grep -q "EraseCard" "$run"/*.LOG || fail "$signals: the request did not arrive"
    sleep 0.2
    kill -"$first" "$pid"
    await grep -qx "$stop_line" "$work/service.err" || fail "$signals: no stop line after SIG$first"
    kill -0 "$pid" 2>/dev/null || fail "$signals: ended before the encoder was done: nothing to test"
    kill -"$second" "$pid"
    await_exit "$pid"
    expected=$((128 + $(kill -l "$second")))
    [ "$status" -eq "$expected" ] ||
      fail "$signals: exit status $status, expected the end by SIG$second ($expected)"
    echo "SIG$first, then SIG$second during the encoder's call: ended at once, status $status"
    kill -KILL "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
  done
  ;;
early-stop)
  # The SIGTERM is there before the program runs: blocked and sent to itself by the
  # process that then becomes the service (a pending signal stays across exec). It
  # waits until the program takes it, at the first moment it can.
  start service perl -MPOSIX -e \
    'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)) or die; kill "TERM", $$; exec @ARGV or die' \
    "$bin/doorlock-service" --run-folder "$run"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0 (an orderly stop)"
  stopped_before_serving || fail "not stopped before serving"
  ;;
stop-while-loading)
  if [ -n "${DOORLOCK_SANITIZED:-}" ]; then
    echo "NOT RUN: built with the sanitizers ($DOORLOCK_SANITIZED), whose run-time starts before the program's earliest stop handlers" >&2
    exit 77
  fi
  start service LD_PRELOAD="$tests/libStopWhileLoading.so" \
    "$bin/doorlock-service" --run-folder "$run"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0 (an orderly stop)"
  stopped_before_serving || fail "not stopped before serving"
  ;;
stop-during-start-up)
  cp "$tests/libWrenDllHardToLoad.so" "$run/libWrenDllSlow.so"
  printf 'sleep 20000\n' >"$run/libWrenDllSlow.so.load"
  service_port=$port
  free_port || fail "no free port found"
  fias_port=$port
  port=$service_port
  for slow in first second; do
    rm -f "$run"/*.LOG "$run"/libWrenDll*.loading "$run"/libWrenDll*.loaded
    library=libWrenDllSlow.so
    if [ "$slow" = first ]; then
      cp "$run/libWrenDllSlow.so" "$run/libWrenDll.so"
      cp "$run/libWrenDllSlow.so.load" "$run/libWrenDll.so.load"
      library=libWrenDll.so
    fi
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Fias]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=%s\r\n[Encoder2]\r\nKeyCoder=2\r\nPortName=COM2\r\nLibrary=libWrenDllSlow.so\r\n' \
      "$port" "$fias_port" >"$run/Option.ini"
    start service "$bin/doorlock-service" --run-folder "$run"
    await test -e "$run/$library.loading" || fail "$slow encoder: its library was not loaded"
    started=$(now_ms)
    kill -TERM "$pid"
    await_exit "$pid"
    took=$(($(now_ms) - started))
    [ "$status" -eq 0 ] || fail "$slow encoder: exit status $status, expected 0 (an orderly stop)"
    [ ! -e "$run/$library.loaded" ] || fail "$slow encoder: the stop waited for the library"
    if [ "$slow" = first ]; then
      grep -qx "doorlock-service: stopped during start-up, before serving" \
        "$work/service.err" || fail "first encoder: no line of the stop during start-up"
    else
      grep -qx "$stop_line" "$work/service.err" || fail "second encoder: no stop line"
    fi
    ! listening "$port" || fail "$slow encoder: port $port still open"
    echo "SIGTERM while the $slow encoder's library loads: stopped in order after $took ms"
    cp "$bin/libWrenDll.so" "$run/libWrenDll.so"
    rm -f "$run/libWrenDll.so.load"
  done
  ;;
stderr-reader-gone)
  mkfifo "$work/stderr.fifo"
  cat "$work/stderr.fifo" >"$work/reader.out" &
  reader=$!
  pids+=("$reader")
  (cd / && exec "$bin/doorlock-service" --run-folder "$run" 2>"$work/stderr.fifo" >/dev/null) &
  pid=$!
  pids+=("$pid")
  await listening "$port" || fail "the service does not listen on port $port"
  await grep -q "$start_line" "$work/reader.out" || fail "no start line"
  kill -KILL "$reader"
  wait "$reader" 2>/dev/null || true
  # The stop line now goes to a pipe without a reader.
  kill -TERM "$pid"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM, expected 0"
  [ "$(tail -n 1 "$run/WrenSim.log")" = "closecomm -> 0" ] || fail "the encoder's port was not closed"
  log_ends_with_port_closing || fail "the log does not end with the port's closing"
  ;;
closed-stdio)
  (cd / && exec "$bin/doorlock-service" --run-folder "$run" 2>"$work/service.err" <&- >&-) &
  pid=$!
  pids+=("$pid")
  await listening "$port" || fail "the service does not listen on port $port"
  for fd in 0 1; do
    target=$(readlink "/proc/$pid/fd/$fd") || fail "descriptor $fd is closed"
    [ "$target" = /dev/null ] || fail "descriptor $fd is $target, not /dev/null"
  done
  reply="$("$bin/pms-request" -p "$port" -t 30 issue --building A --floor 03 --room 12 \
    --guest "张三" --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00")" ||
    fail "issue: $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "issue: $reply"
  ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  before=$(ticks)
  sleep 2
  echo "descriptors 0 and 1 are /dev/null; CPU ticks while idle for 2 s: $(($(ticks) - before))"
  kill -TERM "$pid"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  log_ends_with_port_closing || fail "the log does not end with the port's closing"
  ;;
notify)
  socket="$work/notify.socket"
  "$tests/notify-listener" "$socket" 60 >"$work/notify.out" 2>"$work/notify.err" &
  listener=$!
  pids+=("$listener")
  await test -S "$socket" || fail "notify-listener made no socket"
  start service NOTIFY_SOCKET="$socket" "$bin/doorlock-service" --run-folder "$run"
  await grep -qx "READY=1" "$work/notify.out" || fail "no READY=1"
  listening "$port" || fail "READY=1 came before the port listened"
  [ "$(cat "$work/notify.out")" = "READY=1" ] || fail "more than READY=1 before the stop"
  kill -TERM "$pid"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  await_exit "$listener"
  [ "$status" -eq 0 ] || fail "notify-listener saw no STOPPING=1"
  [ "$(cat "$work/notify.out")" = $'READY=1\nSTOPPING=1' ] ||
    fail "notifications: $(cat "$work/notify.out")"
  ;;
notify-queue-full)
  socket="$work/notify.socket"
  "$tests/notify-listener" "$socket" 60 --full >"$work/notify.out" 2>"$work/notify.err" &
  listener=$!
  pids+=("$listener")
  await grep -q "^full after" "$work/notify.out" || fail "notify-listener did not fill its queue"
  start service NOTIFY_SOCKET="$socket" "$bin/doorlock-service" --run-folder "$run"
  await listening "$port" || fail "the service does not listen on port $port"
  kill -TERM "$pid"
  await_exit_within "$pid" 10000
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  log_ends_with_port_closing || fail "the log does not end with the port's closing"
  echo "$(cat "$work/notify.out"); stopped $took ms after SIGTERM"
  ;;
command-line)
  "$bin/doorlock-service" --help >"$work/help.out" || fail "--help: exit status $?"
  grep -q -- "--run-folder DIR" "$work/help.out" || fail "--help does not name --run-folder"
  version="$("$bin/doorlock-service" --version)" || fail "--version: exit status $?"
  [[ "$version" =~ ^doorlock-service\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $version"
  # Each line: the arguments, then the option that the message names, separated by
  # "|" so that an argument may be empty.
  while IFS='|' read -r -a args; do
    option="${args[-1]}"
    unset 'args[-1]'
    status=0
    timeout 10 "$bin/doorlock-service" "${args[@]}" 2>"$work/usage.err" >/dev/null || status=$?
    [ "$status" -eq 2 ] || fail "${args[*]}: exit status $status, expected 2"
    [ "$(wc -l <"$work/usage.err")" -eq 1 ] ||
      fail "${args[*]}: not one line: $(cat "$work/usage.err")"
    grep -q -- "$option" "$work/usage.err" || fail "${args[*]}: the line does not name $option"
    echo "${args[*]}: $(cat "$work/usage.err")"
  done <<EOF
--bogus|--bogus
--run-folder|$run|--port=1|--port
-x|-x
extra|extra
--run-folder|--run-folder
--run-folder=|--run-folder
--run-folder||--run-folder
EOF
  ! listening "$port" || fail "a bad command line started the server"
  ;;
no-run-folder)
  expect_start_failure '^doorlock-service: the run folder ".*/missing" does not exist' \
    "$bin/doorlock-service" --run-folder "$run/missing"
  ;;
unwritable-run-folder)
  chmod 0755 "$work" "$run"
  if [ "$(id -u)" -eq 0 ]; then
    # root writes everywhere: the service runs as nobody, as the unit's own user would.
    copy_for_other_user
    expect_start_failure '^doorlock-service: [Tt]he run folder ".*" is not writable' \
      "${as_other_user[@]}" "$service" --run-folder "$run"
  else
    chmod 0555 "$run"
    expect_start_failure '^doorlock-service: [Tt]he run folder ".*" is not writable' \
      "$bin/doorlock-service" --run-folder "$run"
    chmod 0755 "$run" # else the clean-up, as the same user, cannot empty it
  fi
  ;;
unreadable-settings)
  # Written by root with umask 077, the service running as its own user: the file is
  # there and cannot be read, which must not pass for a missing one (defaults: another
  # port and address, anyone let in).
  runner=()
  service="$bin/doorlock-service"
  if [ "$(id -u)" -eq 0 ]; then
    copy_for_other_user
    runner=("${as_other_user[@]}")
  fi
  chmod 0777 "$work" "$run"
  chmod 0600 "$run/Option.ini"
  chmod 0666 "$run/Client.db"
  if [ "$(id -u)" -ne 0 ]; then chmod 0000 "$run/Option.ini"; fi
  expect_start_failure '^doorlock-service: Cannot read the settings file ".*/Option.ini": Permission denied' \
    "${runner[@]}" "$service" --run-folder "$run"
  ! listening 8886 || fail "listening on the default port"
  [ ! -e "$run/WrenSim.log" ] || fail "the encoder was opened"
  ;;
second-instance)
  # A lock file left in the folder by an earlier version plays no part.
  : >"$run/doorlock.lock"
  start service "$bin/doorlock-service" --run-folder "$run"
  first=$pid
  await listening "$port" || fail "the service does not listen on port $port"
  expect_start_failure '^doorlock-service: The run folder ".*" is in use by another instance' \
    "$bin/doorlock-service" --run-folder "$run"
  # Removing every lock file in the folder does not let a second instance in.
  rm -f "$run"/*.lock
  expect_start_failure '^doorlock-service: The run folder ".*" is in use by another instance' \
    "$bin/doorlock-service" --run-folder "$run"
  [ "$(grep -c '^opencomm' "$run/WrenSim.log")" -eq 1 ] || fail "the second start opened the encoder"
  listening "$port" || fail "the first service stopped listening"
  kill -TERM "$first"
  await_exit "$first"
  [ "$status" -eq 0 ] || fail "exit status $status of the first service after SIGTERM"
  ;;
lock-file-of-root)
  # A lock file that root left (mode 0644) does not keep the service, running as its
  # own user, out of its folder.
  if [ "$(id -u)" -ne 0 ]; then
    echo "NOT RUN: $case_name needs root to leave a file of root's and run the service as nobody"
    exit 77
  fi
  printf 'x' >"$run/doorlock.lock"
  chmod 0644 "$run/doorlock.lock"
  chown -R 65534:65534 "$run"
  chown 0:0 "$run/doorlock.lock"
  copy_for_other_user
  start service "${as_other_user[@]}" "$service" --run-folder "$run"
  await listening "$port" || fail "the service does not listen on port $port"
  kill -TERM "$pid"
  await_exit "$pid"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  ;;
probe-in-the-way)
  mkdir -p "$run/.doorlock-service.probe/inside"
  expect_start_failure '^doorlock-service: .*\.doorlock-service\.probe" is in the way of the run folder.s write test: it is a folder' \
    "$bin/doorlock-service" --run-folder "$run"
  ;;
no-encoder)
  rm "$run/libWrenDll.so"
  expect_start_failure '^提示: Cannot load the library ".*/libWrenDll.so"' \
    "$bin/doorlock-service" --run-folder "$run"
  ;;
no-encoder-function)
  cp "$tests/libWrenDllWithoutDeletecard.so" "$run/libWrenDll.so"
  expect_start_failure '^提示: The library ".*/libWrenDll.so" has no function "deletecard"' \
    "$bin/doorlock-service" --run-folder "$run"
  ;;
port-out-of-range)
  printf '[SysOption]\r\nDoorlockPortNo=70000\r\n' >"$run/Option.ini"
  expect_start_failure '^提示: The port setting 70000 is not a TCP port' \
    "$bin/doorlock-service" --run-folder "$run"
  ;;
port-in-use)
  mkdir "$work/first"
  cp "$run"/* "$work/first/"
  start first "$bin/doorlock-service" --run-folder "$work/first"
  first=$pid
  await listening "$port" || fail "the first service does not listen on port $port"
  start failure "$bin/doorlock-service" --run-folder "$run"
  await_exit_within "$pid" "$failure_bound_ms"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -Eq "^提示: Could not listen on TCP port $port" "$work/failure.err" ||
    fail "no line naming the port in use"
  [[ "$(log_text | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] ||
    fail "the encoder's port was not closed again"
  echo "ended with status 1 after $took ms"
  kill -TERM "$first"
  await_exit "$first"
  [ "$status" -eq 0 ] || fail "the first service: exit status $status"
  ;;
check-config)
  # The check reads the settings as a start does, beside a running service (it takes no
  # lock and opens no encoder), and says by its status what it found.
  start service "$bin/doorlock-service" --run-folder "$run"
  await listening "$port" || fail "the service does not listen on port $port"
  check() {
    set +e
    "$bin/doorlock-service" --check-config --run-folder "$run" >"$work/check.out" 2>"$work/check.err"
    status=$?
    set -e
  }
  check
  [ "$status" -eq 0 ] || fail "a clean file: status $status, $(cat "$work/check.err")"
  grep -qxF "DoorlockPortNo=$port  ; file" "$work/check.out" || fail "the port not listed"
  grep -qxF "HandPortNo=8886  ; default" "$work/check.out" || fail "a default not listed"
  kill -TERM "$pid"
  await_exit "$pid"

  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[Server]\r\nAlowedClients=10.0.0.1\r\n' "$port" \
    >"$run/Option.ini"
  check
  [ "$status" -eq 2 ] || fail "a mistyped key: status $status, expected 2"
  grep -qF "[Server] AlowedClients: no such key, ignored; did you mean AllowedClients?" \
    "$work/check.err" || fail "no line naming the mistyped key"
  grep -qF "AllowedClients admits everyone" "$work/check.err" || fail "no line on the open list"

  # Saved as UTF-8 by an editor; the conversion the error names makes it right.
  printf '[Server]\r\nListenAddress=127.0.0.1\r\n[FiasRooms]\r\n贵宾1=01,18,01\r\n' \
    >"$run/Option.ini"
  check
  [ "$status" -eq 1 ] || fail "a UTF-8 file: status $status, expected 1"
  grep -qF "saved as UTF-8; save it as GBK" "$work/check.err" || fail "no line on UTF-8"
  convert="$(grep -o 'iconv -f UTF-8 -t GBK .*' "$work/check.err")"
  (cd "$run" && bash -c "$convert") || fail "the conversion failed: $convert"
  check
  [ "$status" -eq 0 ] || fail "after $convert: status $status, $(cat "$work/check.err")"

  check_missing() {
    set +e
    "$bin/doorlock-service" --check-config --run-folder "$work/missing" 2>"$work/check.err"
    status=$?
    set -e
  }
  check_missing
  [ "$status" -eq 1 ] || fail "a missing run folder: status $status, expected 1"
  ;;
*)
  echo "usage: $0 BIN_DIR TESTS_DIR CASE (see the head of this script)" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
