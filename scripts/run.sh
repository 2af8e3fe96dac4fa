#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the program from build/bin/:
# the door-lock interface serving on DoorlockPortNo (8886 by default) with the
# simulated encoder. Without a display it runs on Qt's offscreen platform. Ctrl+C or
# SIGTERM stops it the normal way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/bin/doorlock-interface
