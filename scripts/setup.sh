#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the examples need.
# With the argument `windows`, also what the Windows build needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  liblua5.1-0-dev
  libmariadb-dev mariadb-server mariadb-client
  libgtest-dev googletest
  libx11-dev xvfb trayer xdotool x11-utils x11-apps
  python3 procps psmisc strace iproute2
  clang libclang-rt-dev
  lua5.1 lua-socket lua-copas lua-sec
  libssl-dev openssl
  libsystemd-dev dbus-daemon python3-dbus python3-gi
  galera-4
  dpkg-dev file lintian groff man-db
)
# The Windows build (scripts/build-windows.sh): cross compilers, Wine for its
# tests, zip for the archive it makes, nsis for the installer.
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 zip nsis)
fi

# A package whose triggers wait while another installation runs (man-db's,
# say, while CI installs the Debian package) is installed all the same.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -Eq "^install ok (installed|triggers-pending|triggers-awaited)$" ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Another apt-get (a build beside this one) is waited for, not failed on.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  [ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
