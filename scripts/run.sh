#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the program from build/bin/:
# the door-lock interface serving on DoorlockPortNo (8886 by default) with the
# simulated encoder. Without a display it runs on Qt's offscreen platform. Ctrl+C or
# SIGTERM stops it the normal way.
#
# Builds only what the run folder needs (the programs, the encoder host, the simulated
# encoder and the empty database), not the tests: scripts/build.sh builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >build.configure.log 2>&1 ||
  { cat build.configure.log; exit 1; }
rm -f build.configure.log
cmake --build build --target doorlock-interface doorlock-service doorlock-encoder-host WrenDll \
  pms-request fias-pms client_db
exec build/bin/doorlock-interface
