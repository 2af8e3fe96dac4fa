#!/usr/bin/env bash
# How long the windowed program takes to start under wine, on a display:
#
#   xvfb-run -a bash scripts/windows/window-startup.sh [QT_PREFIX [RUNS]]
#
# Times doorlock-interface.exe of build-win64/bin (BUILD_DIR sets another build) on Qt's
# windows platform, from its start until its server accepts a connection (the main
# window is up by then), RUNS times (5), each in a fresh copy of its run folder, then
# killed (its encoder host follows it). The Qt DLLs and plugins come from QT_PREFIX (by
# default the build's own, build-win64/qt), stripped as the build strips them, so that
# two builds of Qt can be compared on the same program. It polls the port every 10 ms
# (scripts/lib/program-run.sh's `await` polls every 100 ms, too coarse here). Prints
# each time and the median in ms.
# One wine prefix of its own, build-win64/wine-startup; the first run, which boots it,
# is not counted.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${BUILD_DIR:-$root/build-win64}" && pwd)
qt=$(cd "${1:-$build/qt}" && pwd -P)
runs=${2:-5}
[ -n "${DISPLAY:-}" ] || { echo "window-startup.sh needs a display (xvfb-run -a)" >&2; exit 1; }

export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=$build/wine-startup WINEDEBUG=-all
unset QT_QPA_PLATFORM WINEQT_QPA_PLATFORM
# shellcheck source=scripts/lib/program-run.sh
source scripts/lib/program-run.sh
# shellcheck source=scripts/lib/wine-run.sh
source scripts/lib/wine-run.sh
work=$(temp_folder startup)
pids=()
clean_up_at_exit "$work" '"$WINESERVER" -k 2>/dev/null || true'
boot_prefix
"$WINELOADER" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1

# The program's folder as the installer lays it out, with the Qt under test.
folder=$work/program
mkdir -p "$folder/platforms" "$folder/styles"
for f in doorlock-interface.exe doorlock-encoder-host.exe WrenDll.dll libpq.dll Client.db; do
  cp "$build/bin/$f" "$folder/"
done
for dll in Qt6Core Qt6Gui Qt6Widgets; do
  cp "$qt/bin/$dll.dll" "$folder/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/"*.dll "$folder/styles/"
x86_64-w64-mingw32-strip "$folder"/Qt6*.dll "$folder"/platforms/*.dll "$folder"/styles/*.dll
echo "Qt from $qt: Qt6Core+Gui+Widgets $(cat "$folder"/Qt6*.dll | wc -c) bytes"

times=()
for i in $(seq 0 "$runs"); do
  run=$work/run$i
  cp -r "$folder" "$run"
  free_port || fail "no free port found"
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"
  started=$(date +%s%N)
  start "$run" "run$i" ./doorlock-interface.exe
  for _ in $(seq 3000); do
    listening "$port" && break
    sleep 0.01
  done
  listening "$port" || fail "run $i: not listening after 30 s"
  ms=$((($(date +%s%N) - started) / 1000000))
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  await no_wine_host || fail "run $i: the encoder host outlived the program"
  if [ "$i" -eq 0 ]; then
    echo "run 0 (not counted, starts the prefix's services): $ms ms"
  else
    echo "run $i: $ms ms"
    times+=("$ms")
  fi
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "window start-up, median of $runs: $median ms"
