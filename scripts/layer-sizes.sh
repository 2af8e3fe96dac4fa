#!/usr/bin/env bash
# Prints the lines of C++ (.cpp and .h) in each folder of src/ and its share of all of
# src/, largest first: how the code is spread over the layers.
set -euo pipefail
cd "$(dirname "$0")/.."
lines() { find "$@" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 cat | wc -l; }
total=$(lines src)
for folder in src/*/; do
  n=$(lines "$folder")
  awk -v n="$n" -v t="$total" -v f="${folder%/}" 'BEGIN { printf "%6d  %5.1f %%  %s\n", n, 100 * n / t, f }'
done | sort -rn
printf '%6d  100.0 %%  src\n' "$total"
