#!/usr/bin/env bash
# Draws the windows and dialogs of the Windows program as Windows draws them: Qt's
# windows platform under 64-bit wine on a virtual X display (Xvfb), each window with the
# frame and caption buttons wine draws (explorer /desktop=...), into
# docs/screenshots/windows/ (PNG).
#
#   bash scripts/windows/screenshots.sh
#
# Needs the Windows build that scripts/windows/test.sh makes (build-win64, with Qt);
# builds the picture program doorlock_screenshots.exe there and runs it beside the
# program's files, in a wine prefix of its own (build-win64/wine-shots) whose fonts map
# the names Windows' dialogs ask for ("MS Shell Dlg", "SimSun", "Segoe UI", ...) to the
# Chinese font WenQuanYi Micro Hei (fonts-wqy-microhei): without it the default font is
# a serif Latin one and a password field's bullets are not drawn.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${BUILD_DIR:-$root/build-win64}
out=$root/docs/screenshots/windows
[ -f "$build/build.ninja" ] && [ -d "$build/qt" ] ||
  { echo "no Windows build with Qt in $build: run scripts/windows/test.sh first" >&2; exit 1; }

export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=$build/wine-shots WINEDEBUG=-all
# Without wine's menu builder, which writes into the user's own home.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
unset QT_QPA_PLATFORM WINEQT_QPA_PLATFORM DISPLAY

cmake --build "$build" --target doorlock_screenshots

work=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-shots.XXXXXX")
trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$work"' EXIT
# The picture program beside the program's own files: Qt's libraries and plugins.
cp -r "$build/bin/." "$work/"
cp "$build/generators/doorlock_screenshots.exe" "$work/"

"$WINESERVER" -k 2>/dev/null || true
mkdir -p "$WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=;$WINEDLLOVERRIDES" "$WINELOADER" wineboot --init >/dev/null 2>&1
fonts=$work/fonts.reg
{
  printf 'REGEDIT4\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
  for name in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Microsoft Sans Serif" "MS Sans Serif" \
    "Segoe UI" "SimSun" "Microsoft YaHei" "Microsoft YaHei UI" "Arial"; do
    printf '"%s"="WenQuanYi Micro Hei"\r\n' "$name"
  done
  # No crash dialog that nobody answers.
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
} >"$fonts"
# The caption buttons' symbols come from wine's Marlett (fonts-wine), which this wine
# takes only from the prefix's own font folder.
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$WINELOADER" regedit "Z:${fonts//\//\\}" >/dev/null 2>&1
"$WINESERVER" -w

rm -rf "$out"
mkdir -p "$out"
# explorer returns once the program has started: the display stays until every wine
# program has ended.
(cd "$work" && timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
  '"$WINELOADER" explorer /desktop=doorlock,1024x768 doorlock_screenshots.exe "$1" --system-frames &&
   "$WINESERVER" -w' shots "Z:${out//\//\\}")
ls -l "$out"
