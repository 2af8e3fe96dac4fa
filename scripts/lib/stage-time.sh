# shellcheck shell=bash
# Sourced by the Linux stages of the test command (scripts/test.sh, test-stages.sh,
# sanitize.sh, fuzz.sh), which print each stage's time as the Windows script does:
#   stage_begin NAME    prints "== NAME" and starts the stage's clock
#   stage_end NAME      prints "== NAME: N s", the seconds since the matching stage_begin,
#                       and after it the processor time the stage's own commands used
#                       (those this shell waited for) and how busy the machine's
#                       processors were meanwhile, with whatever else ran beside it
# Stages may nest: each name has a clock of its own.
declare -A stage_started=() stage_own_ticks=() stage_machine_ticks=()
stage_clock_ticks=$(getconf CLK_TCK)

# Sets stage_ticks to the processor time of the commands this shell has waited for, in
# clock ticks (cutime and cstime of /proc/PID/stat; read without a subshell, whose
# own would be counted instead).
stage_own_ticks_now() {
  local fields
  read -r -a fields <"/proc/$BASHPID/stat"
  stage_ticks=$((fields[15] + fields[16]))
}
# The machine's processor time since boot, in clock ticks: "BUSY ALL" (busy is all but
# idle and waiting for input or output).
stage_machine_ticks_now() {
  awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat
}

stage_begin() {
  stage_started[$1]=$(date +%s)
  stage_own_ticks_now
  stage_own_ticks[$1]=$stage_ticks
  stage_machine_ticks[$1]=$(stage_machine_ticks_now)
  echo "== $1"
}
stage_end() {
  local own busy all busy0 all0
  stage_own_ticks_now
  own=$((stage_ticks - ${stage_own_ticks[$1]}))
  read -r busy all <<<"$(stage_machine_ticks_now)"
  read -r busy0 all0 <<<"${stage_machine_ticks[$1]}"
  echo "== $1: $(($(date +%s) - ${stage_started[$1]})) s (processor time $((own / stage_clock_ticks)) s; the machine busy $((100 * (busy - busy0) / (all - all0 > 0 ? all - all0 : 1))) %)"
}
