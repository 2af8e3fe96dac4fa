#!/usr/bin/env bash
# The windowed program doorlock-interface.exe under wine, end to end:
#
#   window-e2e-test.sh BUILD_DIR
#
# BUILD_DIR is the 64-bit Windows build (build-win64) with the windowed program: its
# bin/ holds the programs, the encoder hosts, the Qt libraries and plugins, libpq.dll
# and Client.db. Runs on a display (DISPLAY, e.g. under xvfb-run) in the wine prefix
# WINEPREFIX, which it prepares when new and whose wine server it ends when done (the
# desktop of a prefix is bound to the display of its first window, so this prefix is
# not the one of the other tests, which have none), with Debian's 64-bit wine loader
# (WINELOADER, by default /usr/lib/wine/wine64). Cases, in one run:
#   no-encoder   without WrenDll.dll, on Qt's offscreen platform (nobody sees a box):
#                the error box naming it on standard error as one line "提示: ...",
#                answered at once; the program ends by itself with exit status 1 and
#                never listens
#   session-end  on the windows platform, started in a run folder with a Chinese name:
#                the start line with the port; the encoder in its host (doorlock-encoder-host.exe); a card
#                issued over a bash /dev/tcp connection, read with pms-request.exe,
#                erased; then the end of the session (wineboot --end-session, which
#                sends WM_QUERYENDSESSION and WM_ENDSESSION to the windows): the program
#                ends by itself without asking for the password, exit status 0, the port
#                closed, its stop lines, no encoder host left, the log in GBK with CRLF
#                line ends whose last line is the port's closing, the encoder's journal
#                ending with closecomm
set -euo pipefail

build="$(cd "$1" && pwd)"
bin="$build/bin"
[ -n "${DISPLAY:-}" ] || { echo "window-e2e-test.sh needs a display (xvfb-run)" >&2; exit 1; }
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix for the windowed program}"
export WINEPREFIX WINEDEBUG=-all
export WINELOADER=${WINELOADER:-/usr/lib/wine/wine64}
export WINESERVER=${WINESERVER:-${WINELOADER%64}server64}
# wine hands Qt's variables to its programs only with the prefix WINE (WINEQT_X arrives
# as QT_X).
unset QT_QPA_PLATFORM WINEQT_QPA_PLATFORM
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-run.sh"
work="$(temp_folder window)"
pids=()
clean_up_at_exit "$work" '"$WINESERVER" -k 2>/dev/null || true'
run="$work/门锁窗口"
mkdir "$run"

# The prefix's own wine server for this run; a crash shows no dialog that nobody answers.
boot_prefix
"$WINELOADER" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1

# The program's folder as a user gets it: the program, the encoder host, the libraries
# beside it, the platform and style plugins.
for f in doorlock-interface.exe doorlock-encoder-host.exe pms-request.exe WrenDll.dll libpq.dll \
  Client.db; do
  [ -f "$bin/$f" ] || fail "$bin/$f is missing"
  cp "$bin/$f" "$run/"
done
cp "$bin"/*.dll "$run/"
cp -r "$bin/platforms" "$run/"
[ ! -d "$bin/styles" ] || cp -r "$bin/styles" "$run/"
free_port || fail "no free port found"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"
echo "run folder: $run, port $port"

# --- no-encoder
mv "$run/WrenDll.dll" "$work/"
started=$(date +%s)
export WINEQT_QPA_PLATFORM=offscreen
start "$run" no-encoder ./doorlock-interface.exe
unset WINEQT_QPA_PLATFORM
await_exit "$pid"
echo "without WrenDll.dll: exit status $status after $(($(date +%s) - started)) s"
[ "$status" -eq 1 ] || fail "no-encoder: exit status $status, expected 1"
! listening "$port" || fail "no-encoder: something listens on port $port"
tr -d '\r' <"$work/no-encoder.err" | grep -q "^提示: .*WrenDll.dll" ||
  fail "no-encoder: no error box naming WrenDll.dll"
[ "$(tr -d '\r' <"$work/no-encoder.err" | grep -c "^提示: ")" -eq 1 ] ||
  fail "no-encoder: not exactly one message box line"
mv "$work/WrenDll.dll" "$run/"
rm -f "$run"/*.LOG "$work/no-encoder.err"
echo "passed: no-encoder"

# --- session-end
started=$(date +%s)
start "$run" window ./doorlock-interface.exe
await listening "$port" || fail "the program does not listen on port $port within 30 s"
echo "listening after $(($(date +%s) - started)) s"
await grep -q "serving on port" "$work/window.err" || fail "no start line"
[ "$(grep "serving on port" "$work/window.err" | tr -d '\r')" = \
  "doorlock-interface: serving on port $port" ] || fail "the start line does not name port $port"
[ -n "$(wine_hosts)" ] || fail "no encoder host runs"

issue_read_erase

# The window settles first: during its first seconds under wine the main window's
# handle is replaced once, and wineboot, which lists the windows once and then sends
# the messages, would message the old handle and end the process unasked.
sleep_until=$((started + 6))
while [ "$(date +%s)" -lt "$sleep_until" ]; do sleep 0.5; done
timeout 60 "$WINELOADER" wineboot --end-session >/dev/null 2>&1 || fail "wineboot --end-session failed"
await_exit "$pid"
echo "end of the session: exit status $status"
[ "$status" -eq 0 ] || fail "exit status $status at the end of the session"
! listening "$port" || fail "port $port still open"
await no_wine_host || fail "an encoder host is left: $(wine_hosts)"
tr -d '\r' <"$work/window.err" | grep -qx "doorlock-interface: stopped at the end of the session" ||
  fail "no stop line for the end of the session"
[ "$(tail -n 1 "$run/WrenSim.log" | tr -d '\r')" = "closecomm -> 0" ] ||
  fail "the encoder's journal does not end with closecomm -> 0"
check_log_closed
echo "passed: session-end"
