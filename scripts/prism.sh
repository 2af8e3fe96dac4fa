#!/usr/bin/env bash
# Installs Stoplight's Prism (npm @stoplight/prism-cli, the version pinned below), the
# validating proxy that checks the OPERA Cloud endpoint against its contract, once per
# machine into the cache outside the clone, and prints the path of its program:
#
#   $cache/prism-VERSION/        a finished install; it appears only by one rename
#   $cache/prism-VERSION.lock    held while one run checks or installs it
#
# A changed pin gets a folder of its own. Needs Node.js with npm. DOORLOCK_CACHE (the
# cache's folder) may be set.
set -euo pipefail

prism_version=5.16.0
cache=${DOORLOCK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/doorlock-interface}
final=$cache/prism-$prism_version
program=$final/node_modules/.bin/prism

if [ ! -x "$program" ]; then
  command -v npm >/dev/null || { echo "prism: npm (Node.js) is not installed" >&2; exit 1; }
  mkdir -p "$cache"
  exec 9>"$final.lock"
  flock 9
  if [ ! -x "$program" ]; then
    work=$final.work.$$
    rm -rf "$work"
    mkdir -p "$work"
    echo "prism: installing @stoplight/prism-cli@$prism_version into $final" >&2
    npm install --prefix "$work" --no-audit --no-fund --loglevel=error \
      "@stoplight/prism-cli@$prism_version" >"$work.log" 2>&1 ||
      { tail -30 "$work.log" >&2; rm -rf "$work"; exit 1; }
    rm -f "$work.log"
    mv -T "$work" "$final"
  fi
fi
echo "$program"
