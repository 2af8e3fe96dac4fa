#!/usr/bin/env bash
# Installs what is missing, checks the sources' form (scripts/check-source.sh), builds
# and runs every test through CTest, then the sanitizer builds and bounded fuzzing
# (scripts/test-stages.sh), with a throwaway PostgreSQL server for the database tests
# (scripts/with-postgres.sh), then the 64-bit Windows build and its tests under 64-bit
# wine (scripts/windows/test.sh; its libraries are built once into a cache outside the
# clone, linked from build-win64/deps).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-source.sh
bash scripts/build.sh
bash scripts/with-postgres.sh bash scripts/test-stages.sh
bash scripts/windows/test.sh
