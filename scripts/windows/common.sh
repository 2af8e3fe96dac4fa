# shellcheck shell=bash
# Sourced by deps.sh and qt.sh: the pinned source packages, and the cache of cross-built
# prefixes outside the clone, which every clone on the machine shares.
#
#   $cache_root/NAME-KEY/        a finished prefix; it appears only by one rename, whole
#   $cache_root/work/NAME-KEY/   sources, build folders, logs and the prefix being built
#                                (a build that was stopped goes on from here next time)
#   $cache_root/NAME-KEY.lock    held while one run checks or builds that prefix
#
# KEY is a short hash of everything the prefix is built from (the pins, the compiler's
# version, the toolchain file, the build steps), so a changed pin or recipe gets a new
# prefix. Deleting $cache_root (or one NAME-KEY) forces a rebuild.

# The libraries (deps.sh), as name=source package=version; Asio's and CLI11's version is
# that of the installed -dev package, whose headers are taken.
# shellcheck disable=SC2034 # used by the scripts that source this one
deps_pins=(
  "asio=libasio-dev=1:1.22.1-1"
  "cli11=libcli11-dev=2.1.2+ds-1"
  "boost=libboost1.74-dev=1.74.0+ds1-21"
  "nlohmann=nlohmann-json3-dev=3.11.2-2"
  "pugixml=pugixml=1.13-0.2"
  "googletest=googletest=1.12.1-0.2"
  "sqlite3=sqlite3=3.40.1-2+deb12u2"
  "libsodium=libsodium=1.0.18-1+deb12u1"
  "libpq=postgresql-15=15.18-0+deb12u1"
  "soci=soci=4.0.3-1"
  "openssl=openssl=3.0.20-1~deb12u2"
)
# Qt (qt.sh), as source package=version; Debian's host tools (qt6-base-dev-tools) must be
# of the same version.
# shellcheck disable=SC2034
qt_pin="qt6-base=6.4.2+dfsg-10"

# The target of the Windows build: 64-bit Windows. Its prefixes have a folder of their
# own in the cache, apart from those of other targets.
windows_triple=x86_64-w64-mingw32
cache_root=${DOORLOCK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/doorlock-interface}/win64-x86_64

# The cross compiler as a part of a key: its Debian packages' versions (the compiler
# itself reports only "12-posix") and the mingw-w64 headers and runtime.
compiler_id() {
  dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix \
    gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null || echo missing
}

# Prints a 16-digit hash of its arguments, one per line.
cache_key() {
  printf '%s\n' "$@" | sha256sum | cut -c1-16
}

# The toolchain file without its comments, as a part of a key.
toolchain_text() {
  grep -v '^[[:space:]]*#' "$1" | grep -v '^[[:space:]]*$'
}

# Holds an exclusive lock for NAME-KEY (file descriptor 9) until the script ends, waiting
# for another run that builds the same prefix.
cache_lock() {
  mkdir -p "$cache_root"
  exec 9>"$cache_root/$1.lock"
  if ! flock -n 9; then
    echo "$1: waiting for another run that builds it"
    flock 9
  fi
}

# Moves the finished prefix $1 to $2 in one rename ($2 must not exist yet).
cache_publish() {
  mv -T "$1" "$2"
}

# Points the symbolic link $1 at $2, replacing a link or the folder of an older layout.
cache_link() {
  local link=$1 target=$2
  mkdir -p "$(dirname "$link")"
  if [ -e "$link" ] && [ ! -L "$link" ]; then
    echo "replacing the folder $link by a link into the cache"
    rm -rf "$link"
  fi
  ln -sfn "$target" "$link.new.$$"
  mv -T "$link.new.$$" "$link"
}

# Makes the pkg-config files under prefix $1 relocatable: prefix= becomes the path
# relative to the file itself, and every other use of $1 refers to ${prefix}.
pc_relocate() {
  local prefix=$1 pattern pc
  pattern=$(printf '%s' "$prefix" | sed 's/[][\\.*^$|]/\\&/g')
  while IFS= read -r -d '' pc; do
    # Both folders are two levels below the prefix.
    # shellcheck disable=SC2016 # ${pcfiledir} and ${prefix} are pkg-config's
    sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e "s|$pattern|\${prefix}|g" "$pc"
  done < <(find "$prefix/lib/pkgconfig" "$prefix/share/pkgconfig" -name '*.pc' -print0 2>/dev/null)
}

# Lists the pkg-config and CMake files under prefix $1 that still name $1 (or $2,
# another build path): such a prefix would break when moved.
cache_absolute_paths() {
  grep -rlF --include='*.pc' --include='*.cmake' -e "$1" ${2:+-e "$2"} "$1" || true
}
