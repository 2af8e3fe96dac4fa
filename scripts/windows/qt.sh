#!/usr/bin/env bash
# Cross-builds Qt for 64-bit Windows from Debian's qt6-base source package (the version
# pinned in scripts/windows/common.sh), once per machine, into the cache outside the
# clone, and points build-win64/qt at it:
#
#   shared libraries Qt6Core, Qt6Gui and Qt6Widgets (bin/*.dll, import libraries in
#   lib/), the platform plugins windows, offscreen and minimal (plugins/platforms/), and
#   the CMake package lib/cmake/Qt6 for find_package(Qt6 COMPONENTS Widgets) with the
#   mingw-w64 toolchain and QT_HOST_PATH=/usr; the licences in share/licenses/qt6-base.
#
# The host tools (moc, rcc, uic) are Debian's own of the same version (qt6-base-dev-
# tools). Everything else Qt needs is its bundled copy (zlib, PCRE2, HarfBuzz, libpng,
# FreeType, the last of which the offscreen platform needs); OpenGL, Vulkan, D-Bus, the
# network, SQL, printing, XML, ICU and the rest are left out. The build takes 30 to 60
# CPU minutes (952 steps) at the lowest priority and prints its progress; its log stays
# in the cache's work folder. Prints the prefix last.
#
# Needs what `bash scripts/setup.sh --windows` installs. BUILD_DIR (build-win64),
# JOBS (the number of processors) and DOORLOCK_CACHE (the cache's folder) may be set.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# shellcheck source=scripts/windows/common.sh
. scripts/windows/common.sh

qt_package=${qt_pin%%=*}
qt_version=${qt_pin#*=}
build_dir=${BUILD_DIR:-$root/build-win64}
jobs=${JOBS:-$(nproc)}
toolchain=$root/scripts/windows/toolchain-$windows_triple.cmake
# The number of this recipe: bump it when a change to the steps below must rebuild Qt
# (a changed pin, compiler, option or toolchain file does so by itself).
recipe=1

options=(
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Only Core, Gui and Widgets.
  -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF
  # No OpenGL at all: FEATURE_opengl=OFF alone leaves Windows' dynamic OpenGL on, and the
  # windows platform then does not compile.
  -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  # No libraries from outside Qt's source.
  -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF
  -DFEATURE_pkg_config=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF
  # Debian's source leaves out the Wintab headers tablet input needs; the Direct2D
  # platform and the DirectWrite 3 font engine are left out as well (the windows
  # platform's fonts come from GDI and FreeType).
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  # Optimised at -O1 throughout, in place of Qt's -O2 (-O3 for Core and Gui): less to
  # compile on a new machine, Core, Gui and Widgets stripped 20.9 MB in place of 23.5,
  # and the window starts as fast (scripts/windows/window-startup.sh: 718 ms against
  # 743 ms, the median of 7 starts under wine).
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
)

host_tools=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
if [ "${host_tools#*:}" != "$qt_version" ]; then
  echo "qt: qt6-base-dev-tools ${host_tools:-(none)} is installed, the host tools must be $qt_version" >&2
  exit 1
fi
compiler_version=$(compiler_id)

# Unpacks the source (with Debian's patches) into $1/src.
fetch_qt() {
  local work=$1
  if [ ! -f "$work/src/.unpacked" ]; then
    rm -rf "$work/src" "$work/download"
    mkdir -p "$work/download"
    (cd "$work/download" && apt-get source -q "$qt_package=$qt_version") >"$work/fetch.log" 2>&1 || {
      tail -20 "$work/fetch.log" >&2
      return 1
    }
    mv -T "$(find "$work/download" -mindepth 1 -maxdepth 1 -type d -name "$qt_package-*")" "$work/src"
    rm -rf "$work/download"
    touch "$work/src/.unpacked"
  fi
}

# Prints ninja's step lines thinned to every 50th (and the last), with the minutes
# since $1; keeps every line in the log $2.
progress() {
  local start=$1 log=$2 line n total
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      if ((n % 50 == 0 || n == total)); then
        printf 'qt: step %4d of %d, %3d min\n' "$n" "$total" $((($(date +%s) - start) / 60))
      fi
    fi
  done
}

# Configures, builds and installs into $1/prefix; a build that was stopped goes on
# where it was.
build_qt() {
  local work=$1 bld=$1/build prefix=$1/prefix log=$1/build.log start
  fetch_qt "$work"
  start=$(date +%s)
  if [ ! -f "$bld/build.ninja" ]; then
    rm -rf "$bld" "$prefix"
    echo "qt: configuring"
    nice -n 19 cmake -S "$work/src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDOORLOCK_WINDOWS_DEPS="$prefix" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 || {
      tail -40 "$work/configure.log" >&2
      rm -f "$bld/build.ninja"
      return 1
    }
    echo "qt: configured in $(($(date +%s) - start)) s"
  fi
  echo "qt: building ($jobs jobs at the lowest priority, the log in $log)"
  nice -n 19 cmake --build "$bld" -j "$jobs" 2>&1 | progress "$start" "$log" || {
    tail -40 "$log" >&2
    return 1
  }
  rm -rf "$prefix"
  cmake --install "$bld" >>"$log" 2>&1 || {
    tail -40 "$log" >&2
    return 1
  }
  # pkg-config files name the prefix they were installed to; programs here find Qt
  # through its CMake packages only.
  rm -rf "$prefix/lib/pkgconfig"
  # The licences: Qt's own, Debian's summary of every file's, and those of the bundled
  # third-party code.
  local licences=$prefix/share/licenses/qt6-base
  mkdir -p "$licences/3rdparty"
  cp -a "$work/src/LICENSES/." "$licences/"
  cp "$work/src/debian/copyright" "$licences/copyright"
  (cd "$work/src/src/3rdparty" &&
    find . -maxdepth 2 -type f \( -iname 'licen[cs]e*' -o -iname 'copying*' \
      -o -iname '*[-_]licen[cs]e*' -o -iname 'FTL.TXT' \) -exec cp --parents {} "$licences/3rdparty/" \;)
  echo "qt: built in $(($(date +%s) - start)) s"
}

# What the installed prefix $1 must hold.
check_qt() {
  local prefix=$1 f missing=0
  for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll plugins/platforms/qwindows.dll \
    plugins/platforms/qoffscreen.dll plugins/platforms/qminimal.dll \
    lib/cmake/Qt6/Qt6Config.cmake lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake \
    share/licenses/qt6-base/LGPL-3.0-only.txt; do
    [ -f "$prefix/$f" ] || {
      echo "qt: $f is missing from $prefix" >&2
      missing=1
    }
  done
  return $missing
}

key=$(cache_key "$qt_package=$qt_version" "compiler=$compiler_version" "host tools=$host_tools" \
  "recipe=$recipe" "${options[@]}" "$(toolchain_text "$toolchain")")
name=qt-$key
final=$cache_root/$name
work=$cache_root/work/$name

cache_lock "$name"
if [ -d "$final" ]; then
  echo "qt: $qt_package $qt_version up to date"
else
  echo "qt: $qt_package $qt_version not built yet for this compiler; building it in $work"
  mkdir -p "$work"
  build_qt "$work"
  check_qt "$work/prefix"
  # Qt's build internals (for building more Qt modules against this Qt, which nothing
  # here does) keep the prefix they were installed to, to tell whether it moved.
  leftover=$(cache_absolute_paths "$work/prefix" "$work/build" |
    grep -v '/lib/cmake/Qt6BuildInternals/' || true)
  if [ -n "$leftover" ]; then
    echo "qt: files of the prefix name the build folder, it could not move:" >&2
    echo "$leftover" >&2
    exit 1
  fi
  cache_publish "$work/prefix" "$final"
  # Only the logs stay.
  rm -rf "$work/build" "$work/src"
fi
cache_link "$build_dir/qt" "$final"
echo "qt: installed size $(du -sh "$final" | cut -f1), prefix $final"
