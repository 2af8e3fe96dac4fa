#!/usr/bin/env bash
# Installs the Debian packages this project needs to build, run and test, and Prism
# (scripts/prism.sh). Does nothing when every one is already installed.
#
#   bash scripts/setup.sh            the native build, its tests and tools
#   bash scripts/setup.sh --windows  the same, and the Windows cross build
#                                    (scripts/windows/): the 64-bit and 32-bit mingw-w64
#                                    compilers, 64-bit wine for running its programs,
#                                    and what building the dependencies from Debian's
#                                    sources needs
set -euo pipefail

windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    *)
      echo "usage: $0 [--windows]" >&2
      exit 2
      ;;
  esac
done

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev ccache git
  # libraries
  qt6-base-dev libgl-dev libasio-dev libpugixml-dev
  libsoci-dev libboost-dev libsqlite3-dev sqlite3 libpq-dev
  libsodium-dev
  # JSON (the status page's /status and /health, OPERA Cloud's bodies); HTTPS, the
  # time zones of the OPERA Cloud endpoint and opera-request, and AES for the FIAS
  # link's authentication (libcrypto)
  nlohmann-json3-dev libssl-dev libhowardhinnant-date-dev tzdata
  # command lines (the programs, pms-request)
  libcli11-dev
  # the Debian package (cpack -G DEB with dpkg-shlibdeps) and its unit check
  # (systemd-analyze verify)
  dpkg-dev systemd
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev postgresql
  # checks of the status server by others' tools: promtool (of prometheus) for
  # /metrics, headless Chromium for the page
  prometheus chromium
  # fonts for the windows' Chinese texts
  fonts-wqy-microhei
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
need_update=0

if [ "$windows" -eq 1 ]; then
  packages+=(
    # the cross compilers (POSIX threads, for std::thread and std::mutex): 64 bits for
    # the programs, 32 bits for the encoder host of a 32-bit vendor library
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    # runs the 64-bit Windows programs and tests
    wine64
    # the service's message table (windmc, of binutils-mingw-w64, which the compilers
    # bring), and the end-to-end test's stand-in for a program holding the port
    binutils-mingw-w64-x86-64 python3
    # fetching and building the dependencies from Debian's source packages
    dpkg-dev autoconf automake libtool make tcl perl
    # Qt's host tools (moc, rcc, uic) for cross-building Qt and its programs
    qt6-base-dev-tools
    # a display for the windowed program's screenshots, wine's own fonts for the window
    # frames' caption buttons, and a Chinese font for the windows' texts under wine
    xvfb fonts-wine fonts-wqy-microhei
    # the 64-bit installer (cpack -G NSIS; Debian's NSIS has the amd64-unicode stubs)
    nsis
  )
  # Source packages of bookworm's main component, for apt-get source. The $(...) are
  # apt's own placeholders.
  # shellcheck disable=SC2016
  if ! apt-get indextargets --format '$(IDENTIFIER) $(CODENAME) $(COMPONENT)' |
    grep -qx 'Sources bookworm main'; then
    echo "Adding the deb-src lines of bookworm main"
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
      'Suites: bookworm' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/doorlock-bookworm-src.sources >/dev/null
    need_update=1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  if [ "$need_update" -eq 1 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
  fi
else
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Prism, from npm: the OPERA Cloud end-to-end tests check every request and answer
# through it (cached outside the clone; nothing to do when it is there).
bash "$(dirname "$0")/prism.sh" >/dev/null
