#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the program from build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x build/bin/doorlock-interface ]; then
  exec build/bin/doorlock-interface
fi
echo "Built into build/bin/. The desktop program doorlock-interface is not part of the build yet."
