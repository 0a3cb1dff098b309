#!/usr/bin/env bash
# The program as a Windows user has it, under Wine: with the prefix's Z:
# drive (Wine's way into the Linux file system) removed, so that only Windows
# paths reach the program, vokserver-setup.exe installs it under
# C:\Program Files\vokserver; then the installed program runs the main job
# with three workers, and the answer is checked, twice: started from a
# command line that names the script relative to the executable
# (examples\vokserver.lua), and started as its Start-menu entry starts it
# (the program, arguments and working directory read from the shortcut).
# The workers name their script with mixed separators. It all runs in a
# network namespace of its own, where the entry's fixed port 7071 is free,
# with a Wine server of its own there (Wine's server makes the sockets).
# At the end the program is uninstalled and Z: put back. Run by
# scripts/test-windows.sh, with nothing installed in the prefix and its Wine
# server ended. Usage: scripts/test-windows-user.sh SETUP.EXE PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${VOK_PRIVATE_NETWORK:-}" ]; then
  VOK_PRIVATE_NETWORK=1 exec unshare --map-root-user --net "$0" "$@"
fi
ip link set lo up
source scripts/lib.sh
root=$PWD
setup=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/vokserver"

# Put back as it was: nothing installed, the Z: drive there.
put_back() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  "$wine" 'C:\Program Files\vokserver\uninstall.exe' /S 2>/dev/null || true
  /usr/lib/wine/wineserver -w  # the uninstaller runs on from a copy of itself
  rm -f "$WINEPREFIX/drive_c/windows/temp/vokserver-setup.exe"
  ln -sfn / "$WINEPREFIX/dosdevices/z:"
}
trap put_back EXIT
rm -f "$WINEPREFIX/dosdevices/z:"
cp "$setup" "$WINEPREFIX/drive_c/windows/temp/vokserver-setup.exe"
# Started from C:\, which the program leaves for its own directory.
cd "$WINEPREFIX/drive_c"
"$wine" 'C:\windows\temp\vokserver-setup.exe' /S

program='C:\Program Files\vokserver\vokserver.exe'
worker=("$wine" "$program" 'C:/Program Files/vokserver\examples/client.lua')
# A server whose workers could not start would wait for them for ever.
server=(timeout 300 "$wine")
echo "--- as a Windows user: the main job, the script named relative to the executable"
(run_job_with_workers 7071 "${server[@]}" "$program" 'examples\vokserver.lua' -- "${worker[@]}")

echo "--- as a Windows user: the main job started as the Start-menu entry starts it"
shortcut=$(python3 "$root/scripts/shortcut_command.py" "$menu/vokserver.lnk" "$WINEPREFIX")
mapfile -t shortcut <<<"$shortcut"
(cd "${shortcut[0]}" && run_job_with_workers 7071 "${server[@]}" "${shortcut[@]:1}" -- "${worker[@]}")
