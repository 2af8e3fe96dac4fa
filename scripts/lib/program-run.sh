# Shared by the scripts that run the real program in a temporary run folder
# (tests/program/*.sh, bench/run-*.sh) and by the other tests of whole programs
# (tests/service, tests/packaging, tests/windows). Source it; it defines:
#   temp_folder NAME     makes the temporary folder $TMPDIR/doorlock-NAME.XXXXXX and
#                        prints it
#   clean_up_at_exit FOLDER [COMMAND]
#                        has the end of the script, however it ends, kill `pid`, each
#                        process in the array `pids` and the encoder hosts that run from
#                        FOLDER, remove FOLDER, then run COMMAND
#   log_text             the logs of the run folder $run as UTF-8 (GBK in the files);
#                        nothing when there is none
#   listening PORT       true when something accepts connections on 127.0.0.1:PORT
#   await COMMAND...     retries COMMAND every 0.1 s for up to 30 s
#   free_port            sets `port` to a port nobody listens on, below the ephemeral
#                        ports (32768 and up), which client sockets of tests running
#                        alongside are given, and reserves it for this script (see
#                        reserve_port); returns 1 when none is found
#   reserve_port PORT    true when PORT is now reserved for this script: the folder
#                        $port_folder/PORT, made at once with the file `owner` naming
#                        this script's process (its number and start time), or taken
#                        over from an owner that has ended. The C++ tests reserve
#                        theirs the same way (tests/support/PortReservation.cpp), so
#                        that tests running at the same time never pick the same port.
#                        A reservation lasts as long as its owner does.
#   show_run_folder FOLDER [FILE...]
#                        for a failing test, on standard error: each FILE as it is (the
#                        program's standard error), the logs of FOLDER (GBK, shown as
#                        UTF-8) and the simulated encoder's journal
#   issue_request ROOM   an IssueCard request for room ROOM that keeps the connection,
#                        ended by its NUL
#   copy_program BIN PROGRAM FOLDER
#                        copies PROGRAM (doorlock-service or doorlock-interface) from BIN
#                        into FOLDER with what it needs beside itself: the encoder host
#                        it starts, and the defaults folder when BIN has one
#   start_in_run_folder BIN PROGRAM DELAY_MS [SETTINGS]
#                        copies PROGRAM (copy_program), Client.db and the simulated
#                        encoder from BIN into the folder $run, writes its Option.ini (DoorlockPortNo=$port,
#                        then the lines SETTINGS)
#                        and WrenSim.ini (each card operation takes DELAY_MS), starts the
#                        program as an operator does (the service with --run-folder, the
#                        window program from / without a display), standard error into
#                        $run/stderr; sets `pid` and waits for the port (`fail` when it
#                        does not listen)
#   encoder_hosts FOLDER prints the process ids of the encoder hosts running from
#                        FOLDER/doorlock-encoder-host, one a line (none: nothing)
#   no_encoder_host FOLDER
#                        true when no encoder host runs from FOLDER

temp_folder() { mktemp -d "${TMPDIR:-/tmp}/doorlock-$1.XXXXXX"; }

clean_up_at_exit() {
  cleanup_folder=$1
  cleanup_then=${2:-}
  trap clean_up EXIT
}

clean_up() {
  local p
  for p in ${pid:-} ${pids[@]+"${pids[@]}"} $(encoder_hosts "$cleanup_folder"); do
    kill -KILL "$p" 2>/dev/null || true
  done
  rm -rf "$cleanup_folder"
  if [ -n "$cleanup_then" ]; then eval "$cleanup_then"; fi
}

log_text() { cat "$run"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

await() {
  for _ in $(seq 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Shared by every user of the machine and by every TMPDIR: a folder of its own per
# test run would not keep two runs apart.
port_folder=/tmp/doorlock-ports

# "PID START": process PID and its start time (field 22 of /proc/PID/stat, after the
# name in parentheses), which together name one process even once its number is given
# to another; fails when PID has ended, a zombie too (an orphan's, where nobody reaps
# them, stays one).
process_identity() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"
  [[ "${fields[0]}" != [ZX] ]] || return 1
  echo "$1 ${fields[19]}"
}

reserve_port() {
  local folder="$port_folder/$1" new owner me
  me=$(process_identity $$) || return 1
  mkdir -p -m 1777 "$port_folder" 2>/dev/null || true
  # Made whole beside it, then renamed into place: a rename onto a folder that holds
  # an owner fails, so of two scripts at once only one gets the port.
  new=$(mktemp -d "$port_folder/.new.XXXXXX") || return 1
  echo "$me" >"$new/owner"
  if mv -T "$new" "$folder" 2>/dev/null; then return 0; fi
  rm -rf "$new"
  owner=$(cat "$folder/owner" 2>/dev/null) || return 1
  [ "$(process_identity "${owner%% *}")" != "$owner" ] || return 1 # its owner runs
  # Its owner has ended: the one who makes `takeover` (at most one) checks again that
  # nobody took it over meanwhile and puts itself in as the owner.
  mkdir "$folder/takeover" 2>/dev/null || return 1
  local taken=1
  if [ "$(cat "$folder/owner" 2>/dev/null)" = "$owner" ]; then
    echo "$me" >"$folder/owner.new" && mv -f "$folder/owner.new" "$folder/owner" && taken=0
  fi
  rmdir "$folder/takeover"
  return $taken
}

free_port() {
  port=""
  local candidate
  for _ in $(seq 200); do
    candidate=$((20000 + RANDOM % 12000))
    if reserve_port "$candidate" && ! listening "$candidate"; then
      port="$candidate"
      return 0
    fi
  done
  return 1
}

show_run_folder() {
  local folder=$1 file log
  shift
  for file in "$@"; do
    [ -f "$file" ] && { echo "--- $file" >&2; cat "$file" >&2; }
  done
  for log in "$folder"/*.LOG; do
    [ -f "$log" ] && { echo "--- $log" >&2; iconv -f GBK -t UTF-8 "$log" >&2 || true; }
  done
  [ -f "$folder/WrenSim.log" ] && { echo "--- WrenSim.log" >&2; cat "$folder/WrenSim.log" >&2; }
  return 0
}

issue_request() {
  printf '<DoorRequest type="IssueCard"><Id/><RegisterId>r%s</RegisterId>' "$1"
  printf '<Building>A</Building><Floor>03</Floor><Room>%s</Room><Guest>g</Guest>' "$1"
  printf '<InDate>2098-05-01</InDate><InTime>14:00:00</InTime>'
  printf '<OutDate>2098-05-03</OutDate><OutTime>12:00:00</OutTime><Copy>False</Copy>'
  printf '<KeepConnection>True</KeepConnection></DoorRequest>\0'
}

encoder_hosts() {
  # One process for the whole scan, not one readlink per process: on a loaded machine
  # with many processes the crash test spent most of its time here.
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$1/doorlock-encoder-host" \
    2>/dev/null | cut -d/ -f3
  return 0
}

no_encoder_host() { [ -z "$(encoder_hosts "$1")" ]; }

copy_program() {
  cp "$1/$2" "$1/doorlock-encoder-host" "$3/"
  if [ -d "$1/defaults" ]; then cp -R "$1/defaults" "$3/"; fi
}

start_in_run_folder() {
  local bin=$1 program=$2
  copy_program "$bin" "$program" "$run"
  cp "$bin/Client.db" "$bin/libWrenDll.so" "$run/"
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n%s' "$port" "${4:-}" >"$run/Option.ini"
  printf '[Encoder]\r\nDelayMs=%s\r\n' "$3" >"$run/WrenSim.ini"
  if [ "$program" = doorlock-service ]; then
    ("$run/$program" --run-folder "$run" >/dev/null 2>"$run/stderr") &
  else
    (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run/$program" \
      >/dev/null 2>"$run/stderr") &
  fi
  pid=$!
  await listening "$port" || fail "the program does not listen on port $port"
}
