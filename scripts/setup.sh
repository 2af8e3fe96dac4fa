#!/usr/bin/env bash
# Installs the Debian packages this project needs to build, run and test.
# Does nothing when every package is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev ccache git
  # libraries
  qt6-base-dev libgl-dev libasio-dev libpugixml-dev
  libsoci-dev libboost-dev libsqlite3-dev sqlite3 libpq-dev
  libsodium-dev
  # command lines (the service, pms-request) and systemd readiness of the service
  libcli11-dev libsystemd-dev
  # the Debian package (cpack -G DEB with dpkg-shlibdeps) and its unit check
  # (systemd-analyze verify)
  dpkg-dev systemd
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev postgresql
  # fonts for the windows' Chinese texts
  fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
