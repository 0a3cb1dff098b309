#!/usr/bin/env bash
# A private MariaDB server for the tests and benchmarks.
#   test-mariadb.sh start DIR   initialises DIR/data once, starts the server on
#                               127.0.0.1 (a free port) and DIR/mysqld.sock, and
#                               writes DIR/server.env for the tests
#   test-mariadb.sh stop DIR    stops it (does nothing when it is not running)
#   test-mariadb.sh restart DIR stops it and starts it again on the same port,
#                               with the same password
# The server runs as the current user; its test account gets a fresh random
# password at every start. Its buffer pool is 32 MB, small for the many test
# servers, or VOK_DB_BUFFER_POOL (a size such as 128M). DIR is its temporary
# directory (galera_node_options in lib.sh says why).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

command=${1:?usage: test-mariadb.sh start|stop|restart DIR}
dir=$(mkdir -p "${2:?usage: test-mariadb.sh start|stop|restart DIR}" && cd "$2" && pwd)
data=$dir/data
socket=$dir/mysqld.sock
pidfile=$dir/mysqld.pid
user=$(id -un)
mariadbd=$(mariadbd_path)

stop_server() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  fi
  rm -f "$pidfile"
}

sql() { mariadb --no-defaults --socket="$socket" --user="$user" "$@"; }

start_server() {  # start_server [PORT PASSWORD]
  stop_server
  if [ ! -d "$data/mysql" ]; then
    rm -rf "$data"
    mariadb-install-db --no-defaults --datadir="$data" --tmpdir="$dir" --user="$user" \
      --auth-root-authentication-method=socket --auth-root-socket-user="$user" \
      --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  fi
  local port=${1:-$(free_port)}
  "$mariadbd" --no-defaults --user="$user" --datadir="$data" --tmpdir="$dir" --socket="$socket" \
    --pid-file="$pidfile" --port="$port" --bind-address=127.0.0.1 \
    --log-error="$dir/error.log" --skip-log-bin --innodb-buffer-pool-size="${VOK_DB_BUFFER_POOL:-32M}" \
    --skip-name-resolve </dev/null >/dev/null 2>&1 &
  for _ in $(seq 300); do
    [ -S "$socket" ] && sql -e "SELECT 1" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sql -e "SELECT 1" >/dev/null || { tail -20 "$dir/error.log" >&2; exit 1; }

  local password=${2:-$(openssl rand -base64 18 | tr -d '/+=')}
  sql <<SQL
CREATE USER IF NOT EXISTS 'voktest'@'127.0.0.1';
ALTER USER 'voktest'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON *.* TO 'voktest'@'127.0.0.1';
SQL
  umask 077
  cat >"$dir/server.env" <<ENV
VOK_DB_HOST=127.0.0.1
VOK_DB_PORT=$port
VOK_DB_SOCKET=$socket
VOK_DB_USER=voktest
VOK_DB_PASSWORD=$password
ENV
}

setting() { sed -n "s/^$1=//p" "$dir/server.env"; }

case $command in
  start) start_server ;;
  stop) stop_server ;;
  restart) start_server "$(setting VOK_DB_PORT)" "$(setting VOK_DB_PASSWORD)" ;;
  *) echo "usage: test-mariadb.sh start|stop|restart DIR" >&2; exit 2 ;;
esac
