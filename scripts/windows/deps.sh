#!/usr/bin/env bash
# Cross-builds the libraries of the 64-bit Windows build from Debian's source packages
# (bookworm main, the versions pinned below), once per machine, into the cache outside
# the clone (scripts/windows/common.sh), and points build-win64/deps at it:
#
#   Asio       headers only, from the installed libasio-dev (the same version)
#   CLI11      headers only, with its CMake package, from the installed libcli11-dev
#   Boost      headers only (Beast, Asio and what they include), from the installed
#              libboost1.74-dev
#   JSON       nlohmann-json's headers, from the installed nlohmann-json3-dev
#   pugixml    static, CMake
#   GoogleTest static, CMake (gtest, gmock)
#   SQLite     static, the amalgamation made natively from the source tree
#   libsodium  static, autotools
#   libpq      libpq.dll with its import library
#   SOCI       static core, sqlite3 and postgresql backends, CMake
#   OpenSSL    static libssl and libcrypto, its own Configure (mingw64)
#
# and each one's licence in share/licenses/NAME. The prefix is built again, whole, when
# a pin, the compiler, the toolchain file or one of the build steps below changed (they
# make the cache key); a build that was stopped goes on with the libraries it had not
# finished. Prints each library as it starts and the time it took, and the prefix last.
# pkg-config and CMake files of the prefix hold no absolute paths, so it can move.
#
# Needs what `bash scripts/setup.sh --windows` installs. BUILD_DIR (build-win64),
# JOBS (the number of processors) and DOORLOCK_CACHE (the cache's folder) may be set.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# shellcheck source=scripts/windows/common.sh
. scripts/windows/common.sh

build_dir=${BUILD_DIR:-$root/build-win64}
jobs=${JOBS:-$(nproc)}
toolchain=$root/scripts/windows/toolchain-$windows_triple.cmake
host=$windows_triple
compiler_version=$(compiler_id)

# Shows the end of the log $1 and fails.
failed_with() {
  tail -30 "$1" >&2
  return 1
}

# Unpacks the source package "$1=$2" (with Debian's patches) into $sources and prints
# its folder.
fetch() {
  local package=$1 version=$2 upstream dir
  upstream=${version#*:}
  upstream=${upstream%-*}
  dir=$sources/$package-$upstream
  if [ ! -f "$dir/.unpacked-$version" ]; then
    rm -rf "$dir"
    (cd "$sources" && apt-get source -q "$package=$version") >"$sources/$package.log" 2>&1 ||
      failed_with "$sources/$package.log"
    touch "$dir/.unpacked-$version"
  fi
  echo "$dir"
}

# Puts the licence file $2 of library $1 into the prefix.
licence() {
  mkdir -p "$prefix/share/licenses/$1"
  cp "$2" "$prefix/share/licenses/$1/"
}

# Configures, builds and installs the CMake project $1 in the build folder $2, static,
# with the remaining arguments.
cmake_dep() {
  local src=$1 bld=$2
  shift 2
  rm -rf "$bld"
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDOORLOCK_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.log" 2>&1 ||
    failed_with "$bld.log"
  cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 || failed_with "$bld.log"
  cmake --install "$bld" >>"$bld.log" 2>&1 || failed_with "$bld.log"
}

# Configures the autotools source $1 in the build folder $2 for Windows with the
# remaining arguments, then runs make and make install in each folder of $make_dirs
# (the whole tree when unset).
autotools_dep() {
  local src=$1 bld=$2 dir
  shift 2
  rm -rf "$bld"
  mkdir -p "$bld"
  (cd "$bld" && "$src/configure" --host=$host CC=$host-gcc-posix --prefix="$prefix" "$@") \
    >"$bld.log" 2>&1 || failed_with "$bld.log"
  for dir in ${make_dirs:-.}; do
    (make -C "$bld/$dir" -j "$jobs" && make -C "$bld/$dir" install) >>"$bld.log" 2>&1 ||
      failed_with "$bld.log"
  done
}

build_asio() {
  local installed
  installed=$(dpkg-query -W -f='${Version}' libasio-dev 2>/dev/null || true)
  if [ "$installed" != "$1" ]; then
    echo "libasio-dev $installed is installed, $1 is pinned" >&2
    return 1
  fi
  # Only asio.hpp and asio/, never the build machine's /usr/include itself.
  rm -rf "$prefix/include/asio" "$prefix/include/asio.hpp"
  mkdir -p "$prefix/include"
  cp -a /usr/include/asio.hpp /usr/include/asio "$prefix/include/"
  licence asio /usr/share/doc/libasio-dev/copyright
}

build_cli11() {
  local installed
  installed=$(dpkg-query -W -f='${Version}' libcli11-dev 2>/dev/null || true)
  if [ "$installed" != "$1" ]; then
    echo "libcli11-dev $installed is installed, $1 is pinned" >&2
    return 1
  fi
  # The headers CLI/ and the package file, which finds them two folders above its own
  # (share/cmake/CLI11 -> the prefix).
  rm -rf "$prefix/include/CLI" "$prefix/share/cmake/CLI11"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -a /usr/include/CLI "$prefix/include/"
  cp -a /usr/share/cmake/CLI11 "$prefix/share/cmake/"
  licence cli11 /usr/share/doc/libcli11-dev/copyright
}

# Copies the headers $3... (below /usr/include) of the installed Debian package $1,
# which must be of the pinned version $2, into the prefix, with its licence as $4.
copy_headers() {
  local package=$1 version=$2 name=$3 installed dir
  shift 3
  installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
  if [ "$installed" != "$version" ]; then
    echo "$package $installed is installed, $version is pinned" >&2
    return 1
  fi
  mkdir -p "$prefix/include"
  for dir in "$@"; do
    rm -rf "${prefix:?}/include/$dir"
    cp -a "/usr/include/$dir" "$prefix/include/"
  done
  licence "$name" "/usr/share/doc/$package/copyright"
}

build_boost() {
  copy_headers libboost1.74-dev "$1" boost boost
}

build_nlohmann() {
  copy_headers nlohmann-json3-dev "$1" nlohmann-json nlohmann
}

build_pugixml() {
  local src
  src=$(fetch pugixml "$1")
  cmake_dep "$src" "$builds/pugixml" -DPUGIXML_BUILD_TESTS=OFF
  licence pugixml "$src/debian/copyright"
}

build_googletest() {
  local src
  src=$(fetch googletest "$1")
  cmake_dep "$src" "$builds/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  licence googletest "$src/debian/copyright"
}

build_sqlite3() {
  local src bld=$builds/sqlite3
  src=$(fetch sqlite3 "$1")
  rm -rf "$bld"
  mkdir -p "$bld/native"
  # The amalgamation sqlite3.c is generated by the build machine's tools.
  (cd "$bld/native" && "$src/configure" --disable-tcl && make sqlite3.c sqlite3.h) \
    >"$bld.log" 2>&1 || failed_with "$bld.log"
  $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -c "$bld/native/sqlite3.c" -o "$bld/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  mkdir -p "$prefix/lib" "$prefix/include"
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$bld/sqlite3.o"
  cp "$bld/native/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/"
  licence sqlite3 "$src/debian/copyright"
}

build_libsodium() {
  local src
  src=$(fetch libsodium "$1")
  (cd "$src" && autoreconf -fi) >"$builds/libsodium-autoreconf.log" 2>&1 ||
    failed_with "$builds/libsodium-autoreconf.log"
  # No fortified string functions and no stack protector: both would need libssp's
  # DLL beside every program.
  autotools_dep "$src" "$builds/libsodium" --disable-shared --enable-static --disable-ssp \
    CPPFLAGS=-D_FORTIFY_SOURCE=0
  licence libsodium "$src/debian/copyright"
}

build_libpq() {
  local src
  src=$(fetch postgresql-15 "$1")
  # Only the headers and the client library.
  make_dirs="src/include src/interfaces/libpq" autotools_dep "$src" "$builds/libpq" \
    --without-readline --without-zlib --without-icu --without-openssl
  # The DLL goes to bin/, its import library libpq.a to lib/.
  ls "$prefix/bin/libpq.dll" "$prefix/lib/libpq.a" >/dev/null
  licence libpq "$src/debian/copyright"
}

build_soci() {
  local src
  src=$(fetch soci "$1")
  cmake_dep "$src" "$builds/soci" -DSOCI_SHARED=OFF -DSOCI_STATIC=ON -DSOCI_TESTS=OFF \
    -DSOCI_CXX11=ON -DWITH_BOOST=OFF -DWITH_SQLITE3=ON -DWITH_POSTGRESQL=ON \
    -DWITH_MYSQL=OFF -DWITH_ODBC=OFF -DWITH_ORACLE=OFF -DWITH_FIREBIRD=OFF -DWITH_DB2=OFF \
    -DSOCI_EMPTY=OFF \
    -DSQLITE3_INCLUDE_DIR="$prefix/include" -DSQLITE3_LIBRARIES="$prefix/lib/libsqlite3.a" \
    -DPOSTGRESQL_INCLUDE_DIR="$prefix/include" -DPOSTGRESQL_LIBRARY="$prefix/lib/libpq.a"
  licence soci "$src/debian/copyright"
}

build_openssl() {
  local src bld=$builds/openssl
  src=$(fetch openssl "$1")
  rm -rf "$bld"
  mkdir -p "$bld"
  # Static, only the libraries (build_libs), without the tests and the engines
  # and providers loaded from files; libdir lib, as the other libraries of the prefix.
  (cd "$bld" && "$src/Configure" mingw64 --cross-compile-prefix=$host- CC=gcc-posix \
    --prefix="$prefix" --libdir=lib no-shared no-module no-engine no-tests) \
    >"$bld.log" 2>&1 || failed_with "$bld.log"
  (make -C "$bld" -j "$jobs" build_libs && make -C "$bld" install_dev) >>"$bld.log" 2>&1 ||
    failed_with "$bld.log"
  ls "$prefix/lib/libssl.a" "$prefix/lib/libcrypto.a" >/dev/null
  licence openssl "$src/debian/copyright"
}

# Makes the finished prefix movable: relative pkg-config files, no libtool archives
# (they name the build's libdir), SOCI's imported targets naming the SQLite and libpq
# libraries relative to the prefix as well; fails when a pkg-config or CMake file
# still names the build.
finish_prefix() {
  local leftover
  pc_relocate "$prefix"
  find "$prefix/lib" -name '*.la' -delete
  sed -i "s|$prefix/|\${_IMPORT_PREFIX}/|g" "$prefix"/lib/cmake/SOCI/SOCITargets-*.cmake
  leftover=$(cache_absolute_paths "$prefix" "$work")
  if [ -n "$leftover" ]; then
    echo "deps: files of the prefix name the build folder, it could not move:" >&2
    echo "$leftover" >&2
    return 1
  fi
  printf '%s\n' "${deps_pins[@]}" "compiler=$compiler_version" >"$prefix/pins.txt"
}

key=$(cache_key "${deps_pins[@]}" "compiler=$compiler_version" "$(toolchain_text "$toolchain")" \
  "$(declare -f failed_with fetch licence copy_headers cmake_dep autotools_dep finish_prefix pc_relocate)" \
  "$(for p in "${deps_pins[@]}"; do declare -f "build_${p%%=*}"; done)")
name=deps-$key
final=$cache_root/$name
work=$cache_root/work/$name
prefix=$work/prefix
sources=$work/src
builds=$work/build
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=

cache_lock "$name"
if [ -d "$final" ]; then
  echo "deps: up to date"
else
  echo "deps: not built yet for these pins and this compiler; building them in $work"
  total_start=$(date +%s)
  mkdir -p "$work/done" "$sources" "$builds"
  for p in "${deps_pins[@]}"; do
    lib=${p%%=*}
    version=${p##*=}
    # Each library finished in a run that was stopped is kept.
    if [ -f "$work/done/$lib" ]; then
      printf 'deps: %-10s %-28s built before\n' "$lib" "$version"
      continue
    fi
    printf 'deps: %-10s %-28s building\n' "$lib" "$version"
    start=$(date +%s)
    "build_$lib" "$version"
    touch "$work/done/$lib"
    printf 'deps: %-10s %-28s built in %4d s\n' "$lib" "$version" $(($(date +%s) - start))
  done
  finish_prefix
  cache_publish "$prefix" "$final"
  # Only the logs stay.
  rm -rf "$sources" "$builds" "$work/done"
  echo "deps: all in $(($(date +%s) - total_start)) s"
fi
cache_link "$build_dir/deps" "$final"
# The folders of the former layout inside the build folder.
rm -rf "$build_dir/deps-src" "$build_dir/deps-build"
echo "deps: prefix $final"
