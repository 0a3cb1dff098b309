#!/usr/bin/env bash
# Builds vokserver for Windows with Debian's mingw-w64 cross compilers:
#   build-windows/vokserver.exe        x86_64, with its unit tests (run under wine64)
#   build-windows/i686/vokserver.exe   32-bit, built only (no 32-bit code runs here), with
#                                      warnings as errors under stricter checks
#   build-windows/vokserver-windows.zip  vokserver.exe with examples/
#   build-windows/vokserver-setup.exe  the installer (packaging/windows/vokserver.nsi, makensis)
# Lua 5.1, MariaDB Connector/C and OpenSSL come from Debian's source packages,
# fetched with apt-get source through a source list of our own under
# build-windows/ (the machine's apt configuration is left alone) and built as
# static libraries once into the build cache (scripts/lib.sh); later runs, and
# other clones, reuse them. Every compiler runs through the compiler cache.
# Usage: scripts/build-windows.sh [extra cmake arguments for the x86_64 build...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
out=$root/build-windows
bash scripts/setup.sh windows
mkdir -p "$out"
use_compiler_cache

declare -A deps
for arch in x86_64 i686; do
  deps[$arch]=$(windows_deps_prefix "$out" "$arch")
  bash scripts/windows-deps.sh "$out" "$arch" "${deps[$arch]}"
  touch "$(dirname "${deps[$arch]}")"
done
prune_windows_deps_cache

configure_and_build() {  # arch build-dir extra-arguments...
  local arch=$1 dir=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" "${compiler_launcher[@]}" \
    -DVOK_MINGW_ARCH="$arch" -DVOK_WINDOWS_DEPS="${deps[$arch]}" "$@" >/dev/null
  cmake --build "$dir" -j 2
}
configure_and_build x86_64 "$out" "$@"
configure_and_build i686 "$out/i686" -DVOK_BUILD_TESTS=OFF -DVOK_STRICT_WARNINGS=ON

rm -f "$out/vokserver-windows.zip"
(cd "$out" && zip -q -j vokserver-windows.zip vokserver.exe && cd "$root" && zip -q -r "$out/vokserver-windows.zip" examples)
makensis -V2 -DEXE="$out/vokserver.exe" -DEXAMPLES="$root/examples" -DOUTFILE="$out/vokserver-setup.exe" \
  packaging/windows/vokserver.nsi
echo "built $out/vokserver.exe, $out/i686/vokserver.exe, $out/vokserver-windows.zip and $out/vokserver-setup.exe"
