# Shared by the scripts that run the real program in a temporary run folder
# (tests/program/*.sh, bench/run-*.sh). Source it; it defines:
#   listening PORT       true when something accepts connections on 127.0.0.1:PORT
#   await COMMAND...     retries COMMAND every 0.1 s for up to 30 s
#   free_port            sets `port` to a port nobody listens on, below the ephemeral
#                        ports (32768 and up), which client sockets of tests running
#                        alongside are given; returns 1 when none is found

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

await() {
  for _ in $(seq 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

free_port() {
  port=""
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 12000))
    if ! listening "$candidate"; then port="$candidate"; return 0; fi
  done
  return 1
}
