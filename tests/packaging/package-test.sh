#!/usr/bin/env bash
# The Debian package and its systemd unit.
#
#   package-test.sh BUILD_DIR TESTS_DIR WITH_UI unit
#       the unit packaging/doorlock-interface.service passes `systemd-analyze verify`
#       in a root holding the built service where the unit expects it
#   package-test.sh BUILD_DIR TESTS_DIR WITH_UI security
#       prints the unit's exposure figure from `systemd-analyze security --offline=yes`
#       and fails above 4.0; skipped (status 77) where systemd-analyze has no --offline
#   package-test.sh BUILD_DIR TESTS_DIR WITH_UI package
#       `cpack -G DEB` in BUILD_DIR (after a build) makes one package; `dpkg-deb -c`
#       lists the service, pms-request, the simulated encoder, the schema and the empty
#       Client.db as a template in /usr/share, none in /usr/lib, the unit (and the
#       desktop program with its launcher when WITH_UI is 1); its Depends come from
#       dpkg-shlibdeps; the maintainer scripts are there and do, with the commands that
#       change the system stubbed, what a table of cases expects (fresh installation,
#       links kept, template copied, upgrade, removal, purge); the launcher runs the
#       desktop program on /var/lib/doorlock-interface. Unpacked with `dpkg-deb -x`
#       into a temporary root, the unit verifies, the service links no Qt and runs as
#       the unit's ExecStart runs it, on a copy of the data folder as postinst makes
#       it: READY=1, a card issued with the packaged pms-request, SIGTERM, exit
#       status 0.
#
# TESTS_DIR holds notify-listener.
set -euo pipefail

build="$(cd "$1" && pwd)"
tests="$(cd "$2" && pwd)"
with_ui="$3"
case_name="$4"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$source_dir/scripts/lib/program-run.sh"
work="$(temp_folder package)"
pids=()
clean_up_at_exit "$work"

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.log "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

lib=/usr/lib/doorlock-interface
share=/usr/share/doorlock-interface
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
security)
  unit_file="$source_dir/packaging/doorlock-interface.service"
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/setup.sh installs systemd)"
  if ! systemd-analyze --help | grep -q -- '--offline'; then
    echo "skipped: this systemd-analyze has no --offline ($(systemd-analyze --version | head -n 1))"
    exit 77
  fi
  systemd-analyze security --offline=yes "$unit_file" >"$work/security.log" 2>&1 ||
    fail "systemd-analyze security failed"
  figure="$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' "$work/security.log")"
  [ -n "$figure" ] || fail "no exposure figure in: $(tail -n 3 "$work/security.log")"
  echo "exposure of doorlock-interface.service: $figure (systemd-analyze security --offline=yes $unit_file)"
  awk -v f="$figure" 'BEGIN { exit !(f <= 4.0) }' ||
    fail "exposure $figure is above 4.0: $(grep '✗' "$work/security.log")"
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
  expect_file "$lib/doorlock-encoder-host" '-rwxr-xr-x'
  expect_file "$lib/libWrenDll.so" '-rw.r-.r-.'
  expect_file "$share/Client.db" '-rw-r--r--'
  ! grep -q "$lib/Client.db" "$work/contents.log" || fail "the package ships a database beside the programs"
  expect_file /usr/bin/pms-request '-rwxr-xr-x'
  expect_file "$share/schema.sql" '-rw-r--r--'
  expect_file "$share/Option.ini.default" '-rw-r--r--'
  expect_file "$share/Option.ini.example" '-rw-r--r--'
  expect_file "$unit_path" '-rw-r--r--'
  if [ "$with_ui" = 1 ]; then
    expect_file "$lib/doorlock-interface" '-rwxr-xr-x'
    expect_file /usr/bin/doorlock-interface '-rwxr-xr-x'
    expect_file /usr/share/applications/doorlock-interface.desktop '-rw-r--r--'
  elif grep -Eq "(/bin|$lib)/doorlock-interface\$" "$work/contents.log"; then
    fail "the desktop program is packaged though it is not built"
  fi
  # The templates of the data folder's settings (Option.ini.default, Option.ini.example)
  # are no settings file.
  if grep -Eq '/var/lib|Option\.ini$|\.LOG$' "$work/contents.log"; then
    fail "the package ships run-time files: $(grep -E '/var/lib|Option\.ini$|\.LOG$' "$work/contents.log")"
  fi

  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  for dep in libc6 libsoci-sqlite3 libsodium passwd init-system-helpers; do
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

  # The maintainer scripts on a stand-in system below $sys: the data folder and
  # systemd's run-time folder are moved there, and the commands that change the system
  # are stubs that append their arguments to calls.log. getent finds the user when
  # HAS_USER is set; deb-systemd-helper answers its questions (debian-installed,
  # was-enabled) with no.
  sys="$work/sys"
  run="$sys/var/lib/doorlock-interface"
  mkdir "$work/stubs"
  for command in useradd install systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$work/calls.log" >"$work/stubs/$command"
  done
  printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"%s"\ncase "$*" in *debian-installed* | *was-enabled*) exit 1 ;; esac\n' \
    "$work/calls.log" >"$work/stubs/deb-systemd-helper"
  printf '#!/bin/sh\n[ -n "${HAS_USER:-}" ] && echo "doorlock:x:999:999::%s:/usr/sbin/nologin"\n' \
    "$run" >"$work/stubs/getent"
  chmod +x "$work/stubs"/*
  for script in postinst prerm postrm; do
    sed -e "s#/var/lib/doorlock-interface#$sys&#g" -e "s#/run/systemd/system#$sys&#g" \
      "$work/control/$script" >"$work/$script"
  done

  # Stand-in systems, each from nothing.
  fresh() { :; }
  installed() {  # the data folder as a former installation left it
    mkdir -p "$run"
    touch "$run/Option.ini" "$run/Client.db" "$run/libWrenDll.so"
  }
  vendor_links() {  # the database and the vendor's library on a disk not mounted
    mkdir -p "$run"
    touch "$run/Option.ini"
    ln -s /mnt/hotel/Client.db "$run/Client.db"
    ln -s /mnt/vendor/libWrenDll.so "$run/libWrenDll.so"
  }
  no_database() {
    installed
    rm "$run/Client.db"
  }
  systemd_runs() { installed; mkdir -p "$sys/run/systemd/system"; }

  unit=doorlock-interface.service
  # name | stand-in system | HAS_USER | scripts run, with their arguments |
  # lines calls.log must hold | extended regular expression no line may match
  cases=(
    "fresh installation|fresh||postinst configure|useradd --system --user-group --no-create-home --home-dir $run --shell /usr/sbin/nologin --comment door-lock interface service doorlock;install -d -o doorlock -g doorlock -m 2770 $run;install -o doorlock -g doorlock -m 0660 $share/Option.ini.default $run/Option.ini;install -o doorlock -g doorlock -m 0660 $share/Client.db $run/Client.db;install -o root -g root -m 0644 $lib/libWrenDll.so $run/libWrenDll.so;deb-systemd-helper update-state $unit|systemctl|deb-systemd-invoke"
    "links kept, also dangling ones|vendor_links|1|postinst configure 1.0.0|deb-systemd-helper update-state $unit|^install|useradd"
    "template copied when absent|no_database|1|postinst configure 1.0.0|install -o doorlock -g doorlock -m 0660 $share/Client.db $run/Client.db|libWrenDll|useradd"
    "upgrade of a running service|systemd_runs|1|prerm upgrade 1.0.0;postinst configure 1.0.0|systemctl --system daemon-reload;deb-systemd-invoke try-restart $unit| stop|^install"
    "removal|systemd_runs|1|prerm remove;postrm remove|deb-systemd-invoke stop $unit;deb-systemd-helper mask $unit;systemctl --system daemon-reload| start|restart"
    "purge|installed|1|postrm purge|deb-systemd-helper purge $unit;deb-systemd-helper unmask $unit|systemctl"
  )
  for row in "${cases[@]}"; do
    IFS='|' read -r name setup has_user steps expected unexpected <<<"$row"
    rm -rf "$sys" "$work/calls.log"
    mkdir -p "$sys"
    touch "$work/calls.log"
    "$setup"
    IFS=';' read -r -a step_list <<<"$steps"
    for step in "${step_list[@]}"; do
      read -r -a words <<<"$step"
      HAS_USER="$has_user" PATH="$work/stubs:$PATH" sh "$work/${words[0]}" "${words[@]:1}" \
        >"$work/script.log" 2>&1 || fail "$name: $step failed: $(cat "$work/script.log")"
    done
    IFS=';' read -r -a expected_lines <<<"$expected"
    for line in "${expected_lines[@]}"; do
      grep -Fqx -- "$line" "$work/calls.log" || fail "$name: no call \"$line\" in: $(cat "$work/calls.log")"
    done
    if grep -Eq -- "$unexpected" "$work/calls.log"; then
      fail "$name: unexpected calls: $(grep -E -- "$unexpected" "$work/calls.log")"
    fi
    echo "maintainer scripts, $name: passed"
  done

  root="$work/root"
  dpkg-deb -x "$deb" "$root"
  # The data folder's first settings and the example of every setting set nothing: the
  # check of either finds only that anyone may connect.
  for settings in Option.ini.default Option.ini.example; do
    mkdir "$work/check-$settings"
    cp "$root$share/$settings" "$work/check-$settings/Option.ini"
    cp "$root$share/Client.db" "$work/check-$settings/"
    status=0
    "$root$lib/doorlock-service" --check-config --run-folder "$work/check-$settings" \
      >/dev/null 2>"$work/check.err" || status=$?
    { [ "$status" -eq 2 ] && grep -qx 'Option.ini: 0 errors, 1 warning' "$work/check.err"; } ||
      fail "the check of the shipped $settings: status $status, $(cat "$work/check.err")"
  done
  service="$root$lib/doorlock-service"
  if ldd "$service" | grep -E 'libQt|not found'; then fail "the packaged service links Qt or misses a library"; fi
  verify_unit "$root"

  if [ "$with_ui" = 1 ]; then
    # The launcher, with the unpacked root, runs a stand-in for the desktop program
    # that shows its umask and arguments.
    [ -x "$root/usr/bin/doorlock-interface" ] || fail "no launcher"
    printf '#!/bin/sh\necho "$(umask) $*"\n' >"$root$lib/doorlock-interface"
    sed "s#$lib/#$root$lib/#g" "$root/usr/bin/doorlock-interface" >"$work/launcher"
    launched="$(sh "$work/launcher" -x "a b")" || fail "the launcher failed"
    [ "$launched" = "0007 --run-folder /var/lib/doorlock-interface -x a b" ] ||
      fail "the launcher ran: $launched"
    grep -qx "Exec=doorlock-interface" "$root/usr/share/applications/doorlock-interface.desktop" ||
      fail "the desktop entry does not run the launcher"
    echo "launcher: $launched"
  fi

  # The data folder as postinst leaves it, with the port chosen here.
  run="$work/var-lib-doorlock-interface"
  mkdir "$run"
  cp "$root$share/Client.db" "$root$lib/libWrenDll.so" "$run/"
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
  echo "usage: $0 BUILD_DIR TESTS_DIR WITH_UI unit|security|package" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
