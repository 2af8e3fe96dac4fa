#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest, with a throwaway
# PostgreSQL server for the database tests (scripts/with-postgres.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd build
bash ../scripts/with-postgres.sh ctest --output-on-failure -j "$(nproc)"
