#!/usr/bin/env bash
# The Windows stage: builds the Windows executables (scripts/build-windows.sh),
# then runs under wine64 the portable unit tests, the main job with three
# workers, the integration tests that apply to Windows, the database ones
# against a private MariaDB server on Linux, the installer
# (scripts/test-windows-installer.sh), and the installed program as a Windows
# user has it, without the Z: drive (scripts/test-windows-user.sh). Prints
# how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
out=$PWD/build-windows
step_started=$SECONDS
step_done() {
  echo "windows stage: $1 took $((SECONDS - step_started)) s"
  step_started=$SECONDS
}

bash scripts/build-windows.sh
step_done build

# Wine's own files live under the build directory; no display is needed
# for console programs, and Wine's debug channels stay quiet.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
# wineboot returns before the new prefix is ready; its server ending says it is.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
# The steps reach the build through Z:, which the last one removes while it runs.
ln -sfn / "$WINEPREFIX/dosdevices/z:"
step_done "Wine prefix"

# Windows need a display under Wine, even hidden ones. Wine's server (and
# its shell, on that display) is let end before the display does.
# A Wine that does not end fails the step instead of holding the stage.
timeout 600 xvfb-run -a bash -c '"$1" "$2" --gtest_brief=1; status=$?; /usr/lib/wine/wineserver -w; exit $status' \
  unit-tests "$wine" "$out/unit_tests.exe"
step_done "unit tests"

run_main_job "$(free_port)" "$wine" "$out/vokserver.exe"
trap - EXIT
step_done "main job"

# Integration tests whose subjects Windows shares: script threads,
# callbacks, the Lua 5.0 shims, the listening server, frames and the
# network's faults, TLS, the example server (with the per-address limit),
# and the database binding and jobs; then Windows' own: the service control
# manager, the console and the shell. They mostly wait (on Wine, timers and
# the database), so they run as two processes, the files shared out so that
# each takes about as long, on one Wine server started here with output of
# its own: a server that a test's program started would keep that test's
# pipes open (it and the programs it starts inherit them), and the test
# would wait for their end for ever.
integration_tests=(
  "test_database_shared_job test_net_tls test_example_hub test_luasql_objects test_luasql_rows
   test_script_threads test_script_callbacks test_lua50 test_service_manager test_random_bytes"
  "test_example_server test_database_example test_luasql_connections test_example_tls test_net_server
   test_net_robustness test_database_job_store test_address_limit test_net_frames test_net_client
   test_windows_console_shell"
)
database=$out/mariadb-test
bash scripts/test-mariadb.sh start "$database" >/dev/null
trap 'bash scripts/test-mariadb.sh stop "$database"; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
run_integration_tests() {  # test-file...
  (cd tests/integration &&
    VOK_WINE=$wine VOKSERVER=$out/vokserver.exe VOK_DB_ENV_FILE=$database/server.env \
      python3 -m unittest "$@")
}
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null
failed=0
runs=()
for half in 0 1; do
  # shellcheck disable=SC2086 # each half is a list of names
  run_integration_tests ${integration_tests[$half]} >"$out/integration-$half.log" 2>&1 &
  runs+=($!)
done
for half in 0 1; do
  wait "${runs[$half]}" || failed=1
  echo "--- integration tests, half $((half + 1)) of 2"
  cat "$out/integration-$half.log"
done
/usr/lib/wine/wineserver -k || true
/usr/lib/wine/wineserver -w
# The tray on a private X desktop needs a Wine server of its own, whose
# shell comes up on that desktop.
echo "--- the tray"
run_integration_tests test_windows_tray || failed=1
[ "$failed" -eq 0 ] || { echo "integration tests under Wine failed" >&2; exit 1; }
step_done "integration tests"

bash scripts/test-windows-installer.sh "$out/vokserver-setup.exe"
step_done installer

/usr/lib/wine/wineserver -w
bash scripts/test-windows-user.sh "$out/vokserver-setup.exe" "$WINEPREFIX"
step_done "as a Windows user"
