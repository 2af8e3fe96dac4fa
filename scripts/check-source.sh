#!/usr/bin/env bash
# Checks the sources' form before anything is built:
#   - every C++ file as .clang-format lays it out (clang-format --dry-run --Werror);
#   - the layers: a unit in src/<folder> includes only its own folder and the folders
#     below it, and nothing outside src/ui includes Qt or src/ui.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${cxx[@]}"

# Each folder with the folders it may include (besides itself).
declare -A allowed=(
  [platform]=""
  [status]="platform"
  [config]="platform status"
  [server]="platform config status"
  [http]="platform config server status"
  [database]="platform config status"
  [encoder]="platform config database status"
  [encoder/host]="platform encoder"
  [messages]="platform server config status"
  [doorlock]="platform server config database encoder messages status"
  [kinds]="platform server config encoder messages status"
  [keys]="platform server config database encoder messages status"
  [fias]="platform server config database encoder messages keys status"
  [opera]="platform server config database encoder messages keys fias http status"
  [app]="platform server config database encoder messages doorlock kinds keys fias opera http status"
  [service]="platform server config database encoder messages doorlock kinds keys fias opera app http status"
  [ui]="platform server config database encoder messages doorlock kinds keys fias opera app status"
)
status=0
while IFS= read -r file; do
  folder=${file#src/}
  case $folder in
    encoder/host/*) folder=encoder/host ;;
    *) folder=${folder%%/*} ;;
  esac
  [[ -v allowed[$folder] ]] || continue
  while IFS= read -r included; do
    target=${included%%/*}
    [ "$target" = "$folder" ] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$file includes $included: $folder may not include $target" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([a-z-]*\/[^"]*\)".*/\1/p' "$file")
  if [ "$folder" != ui ] && grep -q '^#include <Q' "$file"; then
    echo "$file includes Qt outside src/ui" >&2
    status=1
  fi
done < <(git ls-files 'src/*.cpp' 'src/*.h')
exit $status
