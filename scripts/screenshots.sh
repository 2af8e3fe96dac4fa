#!/usr/bin/env bash
# Renders every window and dialog of the program under Qt's offscreen platform into
# docs/screenshots/ (PNG), and the status page as headless Chromium shows it from a
# running service (tests/program/status-test.sh). Builds what it needs into build/
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cmake --build build --target doorlock_screenshots
mkdir -p docs/screenshots
build/generators/doorlock_screenshots docs/screenshots
bash tests/program/status-test.sh build/bin docs/screenshots/StatusPage.png >/dev/null
ls docs/screenshots
