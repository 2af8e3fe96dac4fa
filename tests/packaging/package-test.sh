#!/usr/bin/env bash
# The Debian package and its systemd unit.
#
#   package-test.sh BUILD_DIR TESTS_DIR WITH_UI unit
#       the unit packaging/doorlock-interface.service passes `systemd-analyze verify`
#       in a root holding the built service where the unit expects it
#   package-test.sh BUILD_DIR TESTS_DIR WITH_UI package
#       `cpack -G DEB` in BUILD_DIR (after a build) makes one package; `dpkg-deb -c`
#       lists the service, pms-request, the simulated encoder, the empty Client.db, the
#       schema and the unit (and the desktop program when WITH_UI is 1); its Depends come
#       from dpkg-shlibdeps; the maintainer scripts are there and postinst does what it
#       should on a fresh machine (commands stubbed). Unpacked with `dpkg-deb -x` into a
#       temporary root, the unit verifies, the service links no Qt and runs as the unit's
#       ExecStart runs it, on a copy of the run folder as postinst makes it: READY=1,
#       a card issued with the packaged pms-request, SIGTERM, exit status 0.
#
# TESTS_DIR holds notify-listener.
set -euo pipefail

build="$(cd "$1" && pwd)"
tests="$(cd "$2" && pwd)"
with_ui="$3"
case_name="$4"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/doorlock-package.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.log "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

source "$source_dir/scripts/lib/program-run.sh"

lib=/usr/lib/doorlock-interface
unit_path=/lib/systemd/system/doorlock-interface.service

# `systemd-analyze verify` of the unit inside root $1, which needs the targets and
# slices the unit refers to: those of this machine are copied in.
verify_unit() {
  local root=$1
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/setup.sh installs systemd)"
  for f in /lib/systemd/system/*.target /lib/systemd/system/*.slice; do
    [ -e "$root/lib/systemd/system/$(basename "$f")" ] || cp "$f" "$root/lib/systemd/system/"
  done
  systemd-analyze verify --root="$root" "$unit_path" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify failed"
  [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify complains"
  echo "systemd-analyze verify: passed"
}

case "$case_name" in
unit)
  root="$work/root"
  mkdir -p "$root$lib" "$root/lib/systemd/system"
  cp "$build/bin/doorlock-service" "$root$lib/"
  cp "$source_dir/packaging/doorlock-interface.service" "$root$unit_path"
  verify_unit "$root"
  grep -qx "Type=notify" "$root$unit_path" || fail "the unit is not Type=notify"
  ;;
package)
  out="$work/out"
  (cd "$build" && cpack -G DEB -B "$out") >"$work/cpack.log" 2>&1 || fail "cpack -G DEB failed"
  debs=("$out"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $out"
  deb="${debs[0]}"
  echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

  dpkg-deb -c "$deb" | awk '{ print $1, $6 }' >"$work/contents.log"
  expect_file() {  # path, mode pattern
    grep -Eq "^$2 \\.$1\$" "$work/contents.log" || fail "the package lacks $1 ($2)"
  }
  expect_file "$lib/doorlock-service" '-rwxr-xr-x'
  expect_file "$lib/libWrenDll.so" '-rw.r-.r-.'
  expect_file "$lib/Client.db" '-rw-r--r--'
  expect_file /usr/bin/pms-request '-rwxr-xr-x'
  expect_file /usr/share/doorlock-interface/schema.sql '-rw-r--r--'
  expect_file "$unit_path" '-rw-r--r--'
  if [ "$with_ui" = 1 ]; then
    expect_file "$lib/doorlock-interface" '-rwxr-xr-x'
  elif grep -q "$lib/doorlock-interface\$" "$work/contents.log"; then
    fail "the desktop program is packaged though it is not built"
  fi
  if grep -Eq '/var/lib|Option\.ini|\.LOG$' "$work/contents.log"; then
    fail "the package ships run-time files: $(grep -E '/var/lib|Option\.ini|\.LOG$' "$work/contents.log")"
  fi

  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  for dep in libc6 libsoci-sqlite3 libsodium passwd; do
    [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep"
  done
  if [ "$with_ui" = 1 ]; then
    [[ "$depends" == *libqt6widgets6* ]] || fail "Depends lacks Qt for the desktop program"
  fi

  dpkg-deb -e "$deb" "$work/control"
  for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script does not parse"
  done

  # postinst on a fresh machine, with the commands that change the system stubbed:
  # each writes its arguments to calls.log.
  if [ -e /var/lib/doorlock-interface ] || getent passwd doorlock >/dev/null; then
    echo "postinst: not run, this machine has the service's user or folder already"
  else
    mkdir "$work/stubs"
    for command in useradd install systemctl; do
      printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$work/calls.log" >"$work/stubs/$command"
      chmod +x "$work/stubs/$command"
    done
    PATH="$work/stubs:$PATH" sh "$work/control/postinst" configure "" >"$work/postinst.log" 2>&1 ||
      fail "postinst failed"
    expected="useradd --system --user-group --no-create-home --home-dir /var/lib/doorlock-interface --shell /usr/sbin/nologin --comment door-lock interface service doorlock
install -d -o doorlock -g doorlock -m 0750 /var/lib/doorlock-interface
install -o doorlock -g doorlock -m 0640 $lib/Client.db /var/lib/doorlock-interface/Client.db
install -o root -g root -m 0644 $lib/libWrenDll.so /var/lib/doorlock-interface/libWrenDll.so"
    [ "$(grep -v '^systemctl' "$work/calls.log")" = "$expected" ] ||
      fail "postinst on a fresh machine: $(cat "$work/calls.log")"
    echo "postinst on a fresh machine: user, run folder, Client.db and the encoder library"
  fi

  root="$work/root"
  dpkg-deb -x "$deb" "$root"
  service="$root$lib/doorlock-service"
  if ldd "$service" | grep -E 'libQt|not found'; then fail "the packaged service links Qt or misses a library"; fi
  verify_unit "$root"

  # The run folder as postinst leaves it, with the port chosen here.
  run="$work/var-lib-doorlock-interface"
  mkdir "$run"
  cp "$root$lib/Client.db" "$root$lib/libWrenDll.so" "$run/"
  free_port || fail "no free port found"
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$run/Option.ini"

  # ExecStart of the unit, with the unpacked root and the temporary run folder.
  exec_start="$(sed -n 's/^ExecStart=//p' "$root$unit_path")"
  [ -n "$exec_start" ] || fail "the unit has no ExecStart"
  read -r -a command <<<"$exec_start"
  command[0]="$root${command[0]}"
  for i in "${!command[@]}"; do
    [ "${command[$i]}" != /var/lib/doorlock-interface ] || command[$i]="$run"
  done
  echo "running: ${command[*]}"

  socket="$work/notify.socket"
  "$tests/notify-listener" "$socket" 60 >"$work/notify.out" 2>"$work/notify.err" &
  listener=$!
  pids+=("$listener")
  await test -S "$socket" || fail "notify-listener made no socket"
  (cd / && exec env NOTIFY_SOCKET="$socket" "${command[@]}" 2>"$work/service.err" >/dev/null) &
  pid=$!
  pids+=("$pid")
  await grep -qx "READY=1" "$work/notify.out" || fail "the packaged service did not become ready"
  reply="$("$root/usr/bin/pms-request" -p "$port" -t 30 issue --room 12 --guest "张三")" ||
    fail "issue: $reply"
  [[ "$reply" == *"<ResultCode>200</ResultCode>"*"<CardNo>2</CardNo>"* ]] || fail "issue: $reply"
  kill -TERM "$pid"
  await bash -c "! kill -0 $pid 2>/dev/null" || fail "the service did not end within 30 s"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  [[ "$(iconv -f GBK -t UTF-8 "$run"/*.LOG | tail -n 1)" == *" 串口关闭成功COM1"$'\r' ]] ||
    fail "the log does not end with the port's closing"
  ;;
*)
  echo "usage: $0 BUILD_DIR TESTS_DIR WITH_UI unit|package" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
