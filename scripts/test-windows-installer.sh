#!/usr/bin/env bash
# The installer under Wine: a silent install of vokserver-setup.exe, the main
# job run by the installed program on the installed examples, a silent
# uninstall, and nothing of it left: no files, no Start-menu folder, no
# uninstall entry in the registry. Run by scripts/test-windows.sh with
# WINEPREFIX set. Usage: scripts/test-windows-installer.sh SETUP.EXE
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
setup=$1
wine=/usr/lib/wine/wine64
installed="$WINEPREFIX/drive_c/Program Files/vokserver"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/vokserver"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\vokserver'

fail() {
  echo "installer: $*" >&2
  exit 1
}
registered() { "$wine" reg query "$key" >/dev/null 2>&1; }

[ ! -e "$installed" ] && [ ! -e "$menu" ] && ! registered || fail "already installed in $WINEPREFIX"
"$wine" "$setup" /S
for file in vokserver.exe uninstall.exe examples/vokserver.lua examples/client.lua; do
  [ -f "$installed/$file" ] || fail "$file not installed"
done
[ -f "$menu/vokserver.lnk" ] || fail "no Start-menu entry"
registered || fail "no uninstall entry"

(cd "$installed" && run_main_job "$(free_port)" "$wine" "$installed/vokserver.exe")

# The uninstaller runs on from a copy of itself and returns at once.
"$wine" "$installed/uninstall.exe" /S
for _ in $(seq 600); do
  [ -e "$installed" ] || break
  sleep 0.1
done
[ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
[ ! -e "$menu" ] || fail "left behind: $(find "$menu")"
! registered || fail "the uninstall entry is left"
echo "installer: installed, ran the main job, uninstalled without a trace"
