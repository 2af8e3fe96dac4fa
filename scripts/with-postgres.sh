#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL cluster:
#   bash scripts/with-postgres.sh COMMAND [ARGS...]
# The cluster lives in a fresh temporary folder, listens only on a Unix socket in that
# folder (no TCP), trusts local connections (the folder is readable by its owner only)
# and holds a database "doorlock" with the tables of db/schema.sql. The command gets its
# SOCI connection string in DOORLOCK_TEST_POSTGRES. The cluster is stopped and its
# folder removed when the command ends, also when it fails or is interrupted; the
# command's exit status is passed on.
#
# PostgreSQL refuses to run as root: as root, the cluster runs as the user "postgres".
# Without PostgreSQL's server programs the command runs without the variable, and the
# tests that need it skip.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
pg_bin="${PG_BIN:-}"
if [ -z "$pg_bin" ]; then
  for dir in /usr/lib/postgresql/*/bin; do
    if [ -x "$dir/initdb" ]; then pg_bin="$dir"; fi
  done
fi
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
  echo "with-postgres: PostgreSQL's server programs were not found; running without it" >&2
  unset DOORLOCK_TEST_POSTGRES
  exec "$@"
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u postgres --)
fi

cluster="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-pg.XXXXXX")"
if [ ${#as_owner[@]} -gt 0 ]; then chown postgres: "$cluster"; fi

stop_cluster() {
  if [ -f "$cluster/data/postmaster.pid" ]; then
    (cd "$cluster" && "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$cluster/data" -m immediate -w \
      stop >/dev/null 2>&1) || true
  fi
  rm -rf "$cluster"
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a server program as the cluster's owner, from inside the cluster's folder.
pg() { (cd "$cluster" && "${as_owner[@]}" "$@"); }

if ! pg "$pg_bin/initdb" -D "$cluster/data" -U postgres -A trust -E UTF8 --no-locale \
  >"$cluster/initdb.log" 2>&1; then
  cat "$cluster/initdb.log" >&2
  exit 1
fi
if ! pg "$pg_bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
  -o "-c listen_addresses='' -k '$cluster'" start >/dev/null; then
  cat "$cluster/server.log" >&2
  exit 1
fi

psql=("$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$cluster" -U postgres)
"${psql[@]}" -d postgres -c "create database doorlock"
"${psql[@]}" -d doorlock -f "$root/db/schema.sql"

export DOORLOCK_TEST_POSTGRES="postgresql://host=$cluster dbname=doorlock user=postgres"
echo "with-postgres: PostgreSQL $("$pg_bin/postgres" -V | awk '{print $3}') on $cluster" >&2

status=0
"$@" || status=$?
exit "$status"
