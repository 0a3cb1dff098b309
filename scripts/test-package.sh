#!/usr/bin/env bash
# The install target and the Debian package from end to end: builds the
# package with CPack and checks it with lintian (no errors or warnings), checks
# EXEDIR of a copy installed into a prefix of its own with cmake --install,
# installs the package with apt-get, checks the manual page, EXEDIR, the unit
# that CreateService writes and the example job (server and clients run from
# the installed copy), then removes the package and checks that no file is
# left behind. Installs into this machine, so it runs as root; the package is
# removed again also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test-package.sh installs a package: run it as root" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash scripts/build.sh build >/dev/null
rm -f build/vokserver_*.deb
(cd build && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
package=$(echo "$PWD"/build/vokserver_*.deb)
echo "+ built $(basename "$package")"

# Every tag down to the pedantic ones is shown; errors and warnings fail.
lintian_rc=0
lintian_report=$(lintian --pedantic --display-info --fail-on error,warning "$package" 2>&1) || lintian_rc=$?
grep -v '^running with root privileges' <<<"$lintian_report" || true
[ "$lintian_rc" -eq 0 ] || { echo "lintian found errors or warnings in the package" >&2; exit 1; }
echo "+ lintian --pedantic: no errors or warnings"

# expect_exedir DIRECTORY CALL: the command CALL, run from /, gives a script EXEDIR = DIRECTORY.
echo 'print(EXEDIR)' >"$work/exedir.lua"
expect_exedir() {
  local exedir
  exedir=$(cd / && bash -c "$2 $work/exedir.lua")
  [ "$exedir" = "$1" ] || { echo "$2: EXEDIR is '$exedir', not '$1'" >&2; exit 1; }
}

# The install target, into a prefix of its own.
cmake --install build --prefix "$work/prefix" >/dev/null
expect_exedir "$work/prefix/lib/vokserver/" "$work/prefix/bin/vokserver"
echo "+ cmake --install: EXEDIR is the prefix's lib/vokserver/"

remove_package() { apt-get -o DPkg::Lock::Timeout=120 remove --purge -y -qq vokserver >/dev/null 2>&1 || true; }
trap 'remove_package; kill "${server:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
remove_package
file_list() { find /usr /etc /opt /var/lib/dpkg/info -xdev 2>/dev/null | sort; }
file_list >"$work/before"
apt-get -o DPkg::Lock::Timeout=120 install -y -qq "$package" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
echo "+ installed: $(dpkg-query -W -f='${Package} ${Version}' vokserver)"

# The manual page: formatted with every groff warning on (-ww) without one,
# and its NAME line readable by the index builder.
man --warnings=w -l /usr/share/man/man1/vokserver.1.gz 2>"$work/man-warnings" >/dev/null
[ ! -s "$work/man-warnings" ] || { cat "$work/man-warnings" >&2; exit 1; }
lexgrog /usr/share/man/man1/vokserver.1.gz

# However the command is called, vokserver runs from its own directory.
ln -s /usr/bin/vokserver "$work/vokserver-link"
for call in "vokserver" "/usr/bin/vokserver" "cd /usr && bin/vokserver" "$work/vokserver-link"; do
  expect_exedir /usr/lib/vokserver/ "$call"
done
echo "+ EXEDIR is /usr/lib/vokserver/ for every way of calling the command"

# A service installed through the command starts the executable itself, so it
# runs the vokserver.lua beside it (units written to a directory of our own).
mkdir "$work/units"
echo "CreateService(OpenSCManager(nil, '$work/units'), 'vok-test', 'test')" >"$work/service.lua"
(cd / && vokserver "$work/service.lua")
grep -qx 'ExecStart="/usr/lib/vokserver/vokserver"' "$work/units/vok-test.service" ||
  { cat "$work/units/vok-test.service" >&2; echo "the unit does not start the executable" >&2; exit 1; }
echo "+ CreateService writes ExecStart=\"/usr/lib/vokserver/vokserver\""

# The example job: the default script is the work server, and the clients,
# each started another way, find client.lua beside the executable.
harness() { python3 -c "import sys; sys.path.insert(0, 'tests/integration'); import harness; $1" "${@:2}"; }
port=$(harness 'print(harness.free_port())')
(cd / && exec timeout -s KILL 120 vokserver --port "$port" --limit 2000000 >"$work/server.log" 2>&1) &
server=$!
harness 'harness.wait_listening(int(sys.argv[1]), timeout=30)' "$port" || { cat "$work/server.log" >&2; exit 1; }
clients=()
for call in "vokserver" "/usr/bin/vokserver" "cd /usr && bin/vokserver"; do
  (cd / && timeout -s KILL 120 bash -c "$call client.lua --host 127.0.0.1 --port $port --name '$call'" >/dev/null) &
  clients+=($!)
done
wait "${clients[@]}"
wait "$server" || echo "the installed server ended with status $?" >&2
grep "^primes below 2000000: 148933 " "$work/server.log" ||
  { cat "$work/server.log" >&2; echo "the installed job did not give 148933" >&2; exit 1; }

apt-get -o DPkg::Lock::Timeout=120 remove --purge -y -qq vokserver >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
file_list >"$work/after"
diff "$work/before" "$work/after" || { echo "removing the package changed the files above" >&2; exit 1; }
echo "+ removed: no file left behind"
