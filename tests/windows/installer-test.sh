#!/usr/bin/env bash
# The 64-bit Windows installer under 64-bit wine, in a wine prefix of its own (a service
# set to start automatically starts whenever its prefix boots, so no other test's
# prefix may ever hold one):
#
#   installer-test.sh INSTALLER
#
# INSTALLER is the installer that `cpack -G NSIS` made (DoorlockInterface-*-win64.exe).
# The upgrade runs the same installer a second time: what an upgrade does depends on
# what it finds on the machine (the installed service, running; the data; a vendor's
# WrenDll.dll), not on the version it carries, which the installer never compares.
# The data folder gets, before the install, only an Option.ini naming a free port (as
# an administrator may prepare it; the installer reads the port for its firewall rule).
# Steps, each with its time:
#   install     INSTALLER /S: the programs under Program Files, the simulated encoder
#               as WrenDll.dll, the Start-menu shortcut, the service registered on the
#               data folder (sc qc) and RUNNING (sc query polled: net start would report
#               success for a service that failed); the firewall's outcome from
#               install.log (wine has no firewall: its failure is only reported)
#   serve       a card issued, read and erased over loopback; the program folder
#               unchanged by serving (listed before and after; the simulator's own
#               WrenSim.ini and WrenSim.log beside it excepted, see below)
#   upgrade     a vendor-library stand-in put in place of WrenDll.dll (the simulator
#               with bytes appended: another file that loads the same), then INSTALLER
#               /S again: RUNNING again, Option.ini and Client.db unchanged by it, the
#               stand-in still there, a card issued with the next number (the counter
#               kept, served through the stand-in)
#   stop        net stop, sc query polled until STOPPED; the stop line in the log; no
#               encoder host left
#   uninstall   Uninstall.exe /S (it copies itself away and returns at once: the test
#               waits for the program folder to go): the service gone (sc query fails),
#               the program folder and the shortcut gone, the data folder unchanged, no
#               program of ours running
#
# The simulated encoder keeps its WrenSim.ini and WrenSim.log beside itself, that is in
# the program folder: they are the encoder's card and journal (a vendor's library writes
# its files into the working folder, the data folder). Everything else in the program
# folder must stay as installed.
#
# wine never sends a service SHUTDOWN and `wineserver -k` kills services without a
# stop: the prefix is ended only after the service has stopped.
set -euo pipefail

installer="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
[ -f "$installer" ] || { echo "FAILED: no installer $1" >&2; exit 1; }
export WINEDEBUG=-all
export WINELOADER=${WINELOADER:-/usr/lib/wine/wine64}
export WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
work="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-installer.XXXXXX")"
export WINEPREFIX="$work/prefix"
program="$WINEPREFIX/drive_c/Program Files/Door-lock interface"
data="$WINEPREFIX/drive_c/ProgramData/DoorlockInterface"
# The service's run folder (wine-run.sh's `run`).
run=$data
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Door-lock interface/Door-lock interface.lnk"
service_name=DoorlockInterface
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/program-run.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-run.sh"

fail() {
  echo "FAILED: $*" >&2
  [ -f "$program/install.log" ] && { echo "--- install.log" >&2; cat "$program/install.log" >&2; }
  show_run_folder "$data" "$work"/*.out >&2
  exit 1
}

# Every file of folder $1 with its checksum, for "unchanged"; names matching $2 left out.
listing() {
  (cd "$1" && find . -type f ! -name "${2:-/}" -print0 | sort -z | xargs -0 sha256sum)
}
# Runs the installer silently; it returns when it has run.
run_installer() {
  local status=0
  "$WINELOADER" "$installer" /S >"$work/$1.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$1: the installer's exit status is $status"
}

echo "installer: ${installer##*/}, $(stat -c %s "$installer") bytes"
no_wine_host || fail "an encoder host runs before the test: $(wine_hosts)"

begin "wine prefix"
boot_prefix
passed "wine prefix"

free_port || fail "no free port found"
mkdir -p "$data"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$data/Option.ini"
start_line="门锁接口监听服务器已经启动... (port $port)"
stop_line="接口监听服务器已经停止。"

begin install
run_installer install
for f in doorlock-service.exe doorlock-interface.exe doorlock-encoder-host.exe \
  doorlock-encoder-host32.exe pms-request.exe libpq.dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
  platforms/qwindows.dll defaults/Client.db defaults/Option.ini encoder32/WrenDll.dll \
  encoder64/WrenDll.dll WrenDll.dll Uninstall.exe; do
  [ -f "$program/$f" ] || fail "install: $f is missing in the program folder"
done
ls "$program/licenses"/*/* >/dev/null 2>&1 || fail "install: no licence texts"
cmp -s "$program/WrenDll.dll" "$program/encoder64/WrenDll.dll" ||
  fail "install: WrenDll.dll is not the 64-bit simulator"
[ -f "$shortcut" ] || fail "install: no Start-menu shortcut"
await_service_state RUNNING ||
  fail "install: the service is not RUNNING within 60 s: $(service_state)"
# The service's registration (wine's sc has no qc): its command line and start type.
key='HKLM\System\CurrentControlSet\Services\DoorlockInterface'
wine_run reg query "$key" >"$work/service-key.out" || true
grep -q 'ImagePath.*doorlock-service.exe.*--run-folder.*ProgramData\\DoorlockInterface' \
  "$work/service-key.out" ||
  fail "install: the service's command line does not name the data folder: $(cat "$work/service-key.out")"
grep -q 'Start.*REG_DWORD.*0x2$' "$work/service-key.out" ||
  fail "install: the service does not start automatically: $(cat "$work/service-key.out")"
await listening "$port" || fail "install: RUNNING, but port $port does not listen"
log_text | grep -qF "$start_line" || fail "install: no start line in the log"
echo "install.log:"
sed 's/^/  /' "$program/install.log" | tr -d '\r'
grep -qi "firewall rule" "$program/install.log" || fail "install: the firewall's outcome is not told"
passed install

begin serve
before=$(listing "$program" 'WrenSim.*')
exchange "$(issue_request 12 | tr -d '\0')"
echo "issue: $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "issue: $reply"
exchange '<DoorRequest type="ReadCard"></DoorRequest>'
[[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "read: $reply"
exchange '<DoorRequest type="EraseCard"></DoorRequest>'
[[ "$reply" == *"<ResultCode>200</ResultCode>"* ]] || fail "erase: $reply"
[ -n "$(wine_hosts)" ] || fail "serve: no encoder host runs"
[ "$(listing "$program" 'WrenSim.*')" = "$before" ] ||
  fail "serve: the program folder changed: $(diff <(echo "$before") <(listing "$program" 'WrenSim.*'))"
[ -f "$program/WrenSim.log" ] || fail "serve: the simulator in the program folder was not the one called"
grep -qx $'CurrentCardNo=2\r' "$data/Option.ini" || fail "serve: Option.ini holds no CurrentCardNo=2"
passed serve

begin upgrade
# The vendor's library stand-in, put in place as a new file (the running host keeps the
# old one mapped).
cat "$program/encoder64/WrenDll.dll" <(printf 'vendor library stand-in\n') >"$work/vendor.dll"
cp "$work/vendor.dll" "$program/WrenDll.dll.new"
mv "$program/WrenDll.dll.new" "$program/WrenDll.dll"
kept=$(cd "$data" && sha256sum Option.ini Client.db)
run_installer upgrade
cmp -s "$program/WrenDll.dll" "$work/vendor.dll" || fail "upgrade: the vendor's WrenDll.dll was replaced"
grep -q "WrenDll.dll kept" "$program/install.log" || fail "upgrade: install.log does not say WrenDll.dll was kept"
await_service_state RUNNING ||
  fail "upgrade: the service is not RUNNING within 60 s: $(service_state)"
[ "$(cd "$data" && sha256sum Option.ini Client.db)" = "$kept" ] ||
  fail "upgrade: Option.ini or Client.db changed"
await listening "$port" || fail "upgrade: RUNNING, but port $port does not listen"
exchange "$(issue_request 14 | tr -d '\0')"
echo "issue after the upgrade: $reply"
[[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>3</CardNo>"* ]] ||
  fail "upgrade: the card counter did not go on: $reply"
passed upgrade

begin stop
wine_run net stop "$service_name" >"$work/stop.out" || true
await_service_state STOPPED || fail "stop: not STOPPED within 60 s: $(service_state)"
! listening "$port" || fail "stop: port $port still listens"
log_text | grep -qF "$stop_line" || fail "stop: no stop line in the log"
await no_wine_host || fail "stop: an encoder host outlived the service: $(wine_hosts)"
passed stop

begin uninstall
data_before=$(listing "$data")
"$WINELOADER" "$program/Uninstall.exe" /S >"$work/uninstall.out" 2>&1 ||
  fail "uninstall: exit status $?"
# The uninstaller runs on from a copy of itself in the temporary folder.
gone() { [ ! -e "$program" ]; }
for _ in $(seq 600); do
  gone && break
  sleep 0.1
done
gone || fail "uninstall: the program folder is still there: $(find "$program" | head)"
! wine_run sc query "$service_name" >"$work/query.out" || fail "uninstall: sc query still finds the service"
[ ! -e "$shortcut" ] || fail "uninstall: the Start-menu shortcut is still there"
[ "$(listing "$data")" = "$data_before" ] || fail "uninstall: the data folder changed"
[ -z "$(pgrep -f '^[A-Za-z]:.*doorlock-(service|encoder-host)' || true)" ] ||
  fail "uninstall: a program of ours still runs"
passed uninstall

echo "passed: the installer"
