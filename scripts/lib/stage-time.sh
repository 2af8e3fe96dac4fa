# shellcheck shell=bash
# Sourced by the Linux stages of the test command (scripts/test.sh, test-stages.sh,
# sanitize.sh, fuzz.sh), which print each stage's time as the Windows script does:
#   stage_begin NAME    prints "== NAME" and starts the stage's clock
#   stage_end NAME      prints "== NAME: N s", the seconds since the matching stage_begin
# Stages may nest: each name has a clock of its own.
declare -A stage_started=()
stage_begin() {
  stage_started[$1]=$(date +%s)
  echo "== $1"
}
stage_end() {
  echo "== $1: $(($(date +%s) - ${stage_started[$1]})) s"
}
