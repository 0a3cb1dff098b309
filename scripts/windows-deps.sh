#!/usr/bin/env bash
# Static Lua 5.1, MariaDB Connector/C and OpenSSL for one Windows architecture, built
# from Debian's source packages with the mingw-w64 cross compiler.
# Usage: scripts/windows-deps.sh <build-windows dir> <x86_64|i686> <prefix>
# The sources are the versions of the packages the Linux build uses
# (windows_deps_prefix in lib.sh keys the prefix on them, this script and the
# compiler, so a prefix in the build cache is built once and shared by every
# later run). Each library is built once: a finished one leaves a stamp.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
toolchain=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-toolchain.cmake
out=$1
arch=$2
prefix=$3
triplet=$arch-w64-mingw32
sources=$out/sources
mkdir -p "$prefix/lib" "$prefix/include" "$sources"
# Runs building the same prefix at once take turns.
exec 9>"$prefix.lock"
flock 9

# apt-get source through a private source list: deb-src lines for the mirror
# and suites the machine's own list uses for deb.
fetch_source() {  # package -> prints the unpacked directory
  local package=$1 apt=$out/apt
  local dir
  dir=$(find "$sources" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  if [ -n "$dir" ] && [ "$(dpkg-parsechangelog -l "$dir/debian/changelog" -S Version)" != "$(installed_source_version "$package")" ]; then
    rm -rf "$dir" "$sources/$package"_*
    dir=""
  fi
  if [ -z "$dir" ]; then
    if [ ! -f "$apt/updated" ]; then
      mkdir -p "$apt/lists/partial"
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt/debian-src.sources"
      apt_private update -qq
      touch "$apt/updated"
    fi
    download_source "$package"
    (cd "$sources" && dpkg-source --no-check -x "$(ls -t "$package"_*.dsc | head -n 1)" >/dev/null)
    dir=$(find "$sources" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  fi
  [ -n "$dir" ] || { echo "no source of $package" >&2; exit 1; }
  echo "$dir"
}
# The version the machine's own package was built from; when the mirror does
# not hold its source, the newest one it serves (a suite's index may name a
# version whose files the mirror does not hold yet, so older ones come next).
download_source() {  # package
  local version
  for version in $(installed_source_version "$1") \
    $(apt_cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -rV | uniq); do
    (cd "$sources" && apt_private source -qq --download-only "$1=$version" >/dev/null 2>&1) && return
    rm -f "$sources/$1"_*
    echo "the source of $1 $version is not on the mirror; trying another version" >&2
  done
  echo "cannot download the source of $1" >&2
  exit 1
}
apt_options() {
  echo -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$out/apt" \
    -o Dir::State::Lists="$out/apt/lists" -o Dir::Cache="$out/apt/cache" -o APT::Sandbox::User=root
}
apt_private() { apt-get $(apt_options) "$@"; }
apt_cache() { apt-cache $(apt_options) "$@"; }

build_lua() {
  [ -f "$prefix/lua.stamp" ] && return
  local src
  src=$(fetch_source lua5.1)/src
  local objects=$out/obj/$arch/lua
  rm -rf "$objects" && mkdir -p "$objects"
  for c in "$src"/*.c; do
    case $(basename "$c") in lua.c | luac.c | print.c) continue ;; esac
    echo "$c"
  done | xargs -P 2 -I{} sh -c "$triplet-gcc-posix -O2 -c {} -o $objects/\$(basename {} .c).o"
  rm -f "$prefix/lib/liblua5.1.a"
  "$triplet-ar" rcs "$prefix/lib/liblua5.1.a" "$objects"/*.o
  cp "$src"/lua.h "$src"/luaconf.h "$src"/lualib.h "$src"/lauxlib.h "$src"/../etc/lua.hpp "$prefix/include/"
  touch "$prefix/lua.stamp"
}

build_mariadb() {
  [ -f "$prefix/mariadb.stamp" ] && return
  local src
  src=$(fetch_source mariadb)/libmariadb
  # mysql_load_plugin is declared plain but defined __stdcall, which MSVC
  # quietly reads as cdecl for a variadic function and 32-bit gcc refuses.
  sed -i '/^struct st_mysql_client_plugin \* STDCALL$/{N;s/ STDCALL\nmysql_load_plugin(/\nmysql_load_plugin(/}' \
    "$src/libmariadb/ma_client_plugin.c.in"
  local dir=$out/obj/$arch/mariadb
  cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVOK_MINGW_ARCH="$arch" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DWITH_SSL=OFF -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=OFF \
    -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_REMOTE_IO=OFF -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF >/dev/null
  # Its warnings are its own: kept in a log, shown only when the build fails.
  cmake --build "$dir" -j 2 --target mariadbclient >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
  cp "$dir"/libmariadb/libmariadbclient.a "$prefix/lib/"
  mkdir -p "$prefix/include/mariadb"
  cp "$src"/include/*.h "$dir"/include/*.h "$prefix/include/mariadb/" 2>/dev/null || true
  touch "$prefix/mariadb.stamp"
}

# libssl and libcrypto only (no programs, tests or manuals), without the
# loadable modules and engines, which a static executable cannot load.
build_openssl() {
  [ -f "$prefix/openssl.stamp" ] && return
  local src target=mingw64
  src=$(fetch_source openssl)
  [ "$arch" = i686 ] && target=mingw
  # Debian's change making the 32-bit assembler position-independent through
  # the ELF GOT, which Windows objects cannot express, is taken back.
  if (cd "$src" && patch -R -p1 -s -f --dry-run <debian/patches/pic.patch >/dev/null 2>&1); then
    (cd "$src" && patch -R -p1 -s <debian/patches/pic.patch)
  fi
  local dir=$out/obj/$arch/openssl
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && perl "$src/Configure" "$target" no-shared no-tests no-module no-engine \
    --prefix="$prefix" --libdir=lib CC="$triplet-gcc-posix" AR="$triplet-ar" RANLIB="$triplet-ranlib" \
    RC="$triplet-windres" >configure.log 2>&1 &&
    make -j 2 build_libs >build.log 2>&1 && make install_dev >install.log 2>&1) ||
    { cat "$dir"/*.log >&2; exit 1; }
  touch "$prefix/openssl.stamp"
}

build_lua
build_mariadb
build_openssl
