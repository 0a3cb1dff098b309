# shellcheck shell=bash
# Helpers shared by the scripts; sourced, not run.

# The MariaDB server binary; it lives in sbin, which a normal user's PATH may lack.
mariadbd_path() {
  PATH=$PATH:/usr/sbin:/usr/local/sbin command -v mariadbd
}

# The cache of builds, kept outside the clone so that every tree and every
# later run shares it: compiler results (ccache) and the Windows build's
# libraries. VOK_CACHE_DIR, else /var/cache/vokserver where we may write
# there, else ~/.cache/vokserver. Prints nothing when none can be made: a
# build without a cache is slower, never failed.
build_cache_dir() {
  local dir
  for dir in "${VOK_CACHE_DIR:-}" /var/cache/vokserver "${XDG_CACHE_HOME:-$HOME/.cache}/vokserver"; do
    if [ -n "$dir" ] && mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ]; then
      echo "$dir"
      return
    fi
  done
}

# Sets compiler_launcher to the cmake arguments that put ccache in front of
# every compiler when there is a cache (empty ones otherwise, so that a tree
# configured with the cache forgets it) and exports ccache's settings: paths
# under the clone are hashed relative to it, so clones in other directories
# share results; so is Debian's -ffile-prefix-map (cmake/hardening.cmake),
# which maps the clone, wherever it is, to ".".
use_compiler_cache() {
  local cache
  cache=$(build_cache_dir)
  if [ -n "$cache" ] && command -v ccache >/dev/null; then
    export CCACHE_DIR=$cache/ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}
    export CCACHE_IGNOREOPTIONS='-ffile-prefix-map=*'
    compiler_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  else
    compiler_launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
  fi
}

# Sets sanitizer_tree to the cmake arguments of a sanitizer tree, which
# builds what its suite runs. address: clang with AddressSanitizer and UBSan,
# and the libFuzzer targets (scripts/fuzz.sh), so that one tree serves the
# suite and the fuzzers and clang checks the locking marks; thread:
# ThreadSanitizer.
use_sanitizer_tree() {  # address|thread
  case $1 in
    address) sanitizer_tree=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOK_SANITIZE=address -DVOK_FUZZ=ON) ;;
    thread) sanitizer_tree=(-DVOK_SANITIZE=thread) ;;
  esac
  sanitizer_tree+=(-DVOK_BUILD_BENCH=OFF)
}

# The Debian source version that the machine's own development package of a
# library comes from (lua5.1, mariadb or openssl).
installed_source_version() {  # source-package
  local binary
  case $1 in
    lua5.1) binary=liblua5.1-0-dev ;;
    mariadb) binary=libmariadb-dev ;;
    openssl) binary=libssl-dev ;;
  esac
  dpkg-query -W -f='${source:Version}' "$binary"
}

# Where the Windows build's libraries for ARCH live: in the build cache under a
# key of their source versions, scripts/windows-deps.sh and the cross compiler,
# so that they are built again only when one of those changes; without a
# cache, in the build directory OUT. Run from the project's root.
windows_deps_prefix() {  # OUT ARCH
  local cache key library
  cache=$(build_cache_dir)
  if [ -z "$cache" ]; then
    echo "$1/deps/$2"
    return
  fi
  key=$({
    for library in lua5.1 mariadb openssl; do echo "$library $(installed_source_version $library)"; done
    cat scripts/windows-deps.sh cmake/mingw-toolchain.cmake
    "$2-w64-mingw32-gcc-posix" --version | head -n 1
    dpkg-query -W -f='${Version}' mingw-w64-common
  } | sha256sum | cut -c1-16)
  echo "$cache/windows-deps/$key/$2"
}

# The build cache keeps the Windows libraries of the three newest keys.
prune_windows_deps_cache() {
  local cache
  cache=$(build_cache_dir)
  [ -n "$cache" ] && [ -d "$cache/windows-deps" ] || return 0
  (cd "$cache/windows-deps" && ls -td -- */ | tail -n +4 | xargs -r rm -rf --)
}

# A loopback TCP port that nothing listens on at the moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The main job: the example work server counting the primes below 2,000,000,
# three workers on this machine, the answer checked against the known count.
# Usage: run_main_job PORT COMMAND...  (COMMAND runs vokserver: the
# executable, or a Wine loader and the .exe). Run from the project's root.
run_main_job() {
  local port=$1
  shift
  run_job_with_workers "$port" "$@" "$PWD/examples/vokserver.lua" --port "$port" --limit 2000000 -- \
    "$@" "$PWD/examples/client.lua"
}

# The main job started as SERVER... (the example work server listening on
# PORT, with its default limit of 2,000,000), three workers started as
# CLIENT... --host 127.0.0.1 --port PORT --name worker-N; the answer checked.
# Usage: run_job_with_workers PORT SERVER... -- CLIENT...
run_job_with_workers() {
  local port=$1
  shift
  local server_command=()
  while [ "$1" != "--" ]; do
    server_command+=("$1")
    shift
  done
  shift
  expected="primes below 2000000: 148933"
  log=$(mktemp)
  trap 'kill "$server" 2>/dev/null || true; rm -f "$log"' EXIT

  "${server_command[@]}" | tee "$log" &
  server=$!
  until grep -q ":$(printf '%04X' "$port") [0-9A-F:]* 0A " /proc/net/tcp; do
    kill -0 "$server" 2>/dev/null || { echo "the server did not start" >&2; exit 1; }
    sleep 0.1
  done

  clients=()
  for name in worker-1 worker-2 worker-3; do
    "$@" --host 127.0.0.1 --port "$port" --name "$name" &
    clients+=($!)
  done
  wait "${clients[@]}"
  wait "$server"

  if grep -q "^$expected " "$log"; then
    echo "checked: there are 148933 primes below 2,000,000"
  else
    echo "the job did not finish with the known answer ($expected)" >&2
    exit 1
  fi
}

# Sets galera_node to the mariadbd arguments of a node of a Galera cluster on
# ADDRESS: its data and socket under DATA, its SQL, replication, incremental
# (IST) and full (SST, over rsync) transfer ports, the cluster's gcomm://
# address. Short suspect and inactive timeouts, so that a lost node is noticed
# within seconds. DATA is its temporary directory too: a server that starts
# deletes every temporary table file ('#sql*') in its own, another server's
# included had they shared /tmp.
galera_node_options() {  # DATA USER NAME ADDRESS SQL_PORT GALERA_PORT IST_PORT SST_PORT CLUSTER
  local data=$1 user=$2 name=$3 address=$4 sql_port=$5 galera_port=$6 ist_port=$7 sst_port=$8 cluster=$9
  # shellcheck disable=SC2034  # for the caller
  galera_node=(--no-defaults --user="$user" --datadir="$data/data" --socket="$data/mysqld.sock"
    --pid-file="$data/mysqld.pid" --port="$sql_port" --bind-address="$address" --tmpdir="$data"
    --log-error="$data/error.log" --skip-name-resolve --innodb-buffer-pool-size=32M
    --innodb-log-file-size=16M --binlog-format=ROW --innodb-autoinc-lock-mode=2
    --wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so
    --wsrep-cluster-name=vok-cluster --wsrep-cluster-address="$cluster"
    --wsrep-node-name="$name" --wsrep-node-address="$address:$galera_port"
    --wsrep-node-incoming-address="$address:$sql_port"
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="$address:$sst_port"
    --wsrep-provider-options="gmcast.listen_addr=tcp://$address:$galera_port;ist.recv_addr=$address:$ist_port;gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S")
}
