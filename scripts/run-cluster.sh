#!/usr/bin/env bash
# The main job on three servers that share it through a three-node MariaDB
# Galera cluster, all on this machine's loopback: each server talks to its own
# node, four workers spread over the servers, and midway one server is killed
# (SIGKILL) and then one database node. The surviving servers finish the job;
# the script checks the total, that every unit was counted exactly once, and
# that the surviving nodes hold the same rows. Everything it starts, it stops;
# KEEP_CLUSTER_DIR=1 keeps its logs and data directories (the path is in mktemp's
# /tmp/tmp.* form) for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/build.sh build >/dev/null

limit=2000000
unit=50000
units=40
expected=148933
lease=10          # shorter than the example's 30 s, so the killed server's units return sooner
job=cluster-run
dir=$(mktemp -d)
chmod 755 "$dir"
# The nodes' own account: joining nodes receive their data from a running node
# over rsync, whose daemon, started as root, would write as nobody anyway.
admin=$(id -un)
user=$admin
[ "$user" != root ] || user=nobody
mariadbd=$(mariadbd_path)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_CLUSTER_DIR:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT

sql() {  # sql NODE statement...: as the database administrator, through the node's socket
  local node=$1
  shift
  mariadb --no-defaults --socket="$dir/node$node/mysqld.sock" --user="$admin" --batch --skip-column-names "$@"
}

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for $what" >&2
  for log in "$dir"/node*/error.log; do echo "--- $log" >&2; tail -15 "$log" >&2; done
  exit 1
}

declare -A sql_port galera_port
for node in 1 2 3; do
  sql_port[$node]=$(free_port)
  galera_port[$node]=$(free_port)
done
cluster="gcomm://127.0.0.1:${galera_port[1]},127.0.0.1:${galera_port[2]},127.0.0.1:${galera_port[3]}"

start_node() {  # start_node N [--wsrep-new-cluster]
  local node=$1 data=$dir/node$1
  shift
  mkdir -p "$data/data"
  chown "$user" "$data" "$data/data"
  galera_node_options "$data" "$user" "node$node" 127.0.0.1 "${sql_port[$node]}" "${galera_port[$node]}" \
    "$(free_port)" "$(free_port)" "$cluster"
  "$mariadbd" "${galera_node[@]}" \
    "$@" </dev/null >/dev/null 2>&1 &
  node_pid[$node]=$!
  pids+=($!)
}

kill_now() {  # kill_now PID: SIGKILL, reaped at once, and no longer ours to stop
  kill -9 "$1"
  wait "$1" 2>/dev/null || true
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

synced() { [ "$(sql "$1" -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" | cut -f2)" = Synced ]; }

declare -A node_pid
SECONDS=0
mkdir -p "$dir/node1/data"
chown "$user" "$dir/node1" "$dir/node1/data"
mariadb-install-db --no-defaults --datadir="$dir/node1/data" --tmpdir="$dir/node1" --user="$user" \
  --auth-root-authentication-method=socket --auth-root-socket-user="$admin" \
  --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
start_node 1 --wsrep-new-cluster
wait_for 60 "node 1 to bootstrap the cluster" synced 1
for node in 2 3; do
  start_node "$node"
  wait_for 120 "node $node to join the cluster" synced "$node"
done
password=$(openssl rand -base64 18 | tr -d '/+=')
sql 1 <<SQL
CREATE DATABASE vok;
CREATE USER 'vok'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON vok.* TO 'vok'@'127.0.0.1';
SQL
echo "cluster of 3 nodes up after $SECONDS s"
cluster_up=$SECONDS
export VOK_DB_PASSWORD=$password

declare -A server_pid server_port
for server in 1 2 3; do
  server_port[$server]=$(free_port)
  ./build/vokserver "$PWD/examples/vokserver.lua" --port "${server_port[$server]}" \
    --limit "$limit" --unit "$unit" --lease "$lease" --job "$job" \
    --db "127.0.0.1:${sql_port[$server]}:vok:vok" >"$dir/server$server.log" 2>&1 &
  server_pid[$server]=$!
  pids+=($!)
done
listening() { grep -q ":$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp; }
for server in 1 2 3; do wait_for 30 "server $server to listen" listening "${server_port[$server]}"; done

address() { echo "127.0.0.1:${server_port[$1]}"; }
workers=()
for order in "1 2 3" "2 3 1" "3 1 2" "1 3 2"; do
  list=$(for s in $order; do address "$s"; done | paste -sd,)
  ./build/vokserver "$PWD/examples/client.lua" --servers "$list" --name "worker-${#workers[@]}" \
    >"$dir/worker${#workers[@]}.log" 2>&1 &
  workers+=($!)
  pids+=($!)
done

counted() { [ "$(sql 2 vok -e "SELECT COUNT(primes) FROM prime_job_units WHERE job = '$job'")" -ge "$1" ]; }
wait_for 120 "a quarter of the units" counted $((units / 4))
kill_now "${server_pid[1]}"
echo "killed server 1 (SIGKILL) with $(sql 2 vok -e "SELECT COUNT(primes) FROM prime_job_units WHERE job = '$job'") of $units units in"
wait_for 120 "half of the units" counted $((units / 2))
kill_now "${node_pid[3]}"
echo "killed database node 3 (SIGKILL), under server 3, with $(sql 2 vok -e "SELECT COUNT(primes) FROM prime_job_units WHERE job = '$job'") of $units units in"

for pid in "${workers[@]}"; do wait "$pid" || true; done
for server in 2 3; do wait "${server_pid[$server]}" || true; done
job_seconds=$((SECONDS - cluster_up))

for server in 1 2 3; do
  echo "--- server $server"
  grep -v -e '^connection' -e '^progress' -e 'thread #' -e '^recv error' "$dir/server$server.log" || true
done
cat "$dir"/worker*.log

status_sum() {  # status_sum NAME: the status counter added up over nodes 1 and 2
  echo $(( $(sql 1 -e "SHOW STATUS LIKE '$1'" | cut -f2) + $(sql 2 -e "SHOW STATUS LIKE '$1'" | cut -f2) ))
}
echo "certification failures on the surviving nodes: $(status_sum wsrep_local_cert_failures)," \
  "transactions aborted by replicated ones: $(status_sum wsrep_local_bf_aborts)"

fail() { echo "$1" >&2; exit 1; }
grep -q "^primes below $limit: $expected " "$dir/server2.log" \
  || fail "server 2 did not finish with the known answer ($expected)"
rows="SELECT COUNT(*), COUNT(primes), SUM(primes) FROM prime_job_units WHERE job = '$job'"
[ "$(sql 2 vok -e "$rows")" = "$units	$units	$expected" ] || fail "the table does not hold $units counted units"
[ "$(sql 1 vok -e "$rows")" = "$(sql 2 vok -e "$rows")" ] || fail "nodes 1 and 2 disagree"
# Each server's figures hold exactly the units and primes the table says it
# settled (a unit counted twice would add to them twice), and every unit was
# settled by a server of the job.
figures="SELECT COUNT(*) FROM prime_job_hubs h WHERE h.job = '$job' AND (h.done, h.primes) <>
  (SELECT COUNT(*), COALESCE(SUM(u.primes), 0) FROM prime_job_units u WHERE u.job = h.job AND u.answered_by = h.hub)"
[ "$(sql 2 vok -e "$figures")" = 0 ] || fail "a server's figures disagree with the units the table gives it"
strays="SELECT COUNT(*) FROM prime_job_units WHERE job = '$job'
  AND answered_by NOT IN (SELECT hub FROM prime_job_hubs WHERE job = '$job')"
[ "$(sql 2 vok -e "$strays")" = 0 ] || fail "units settled by no server of the job"
echo "checked: $expected primes below 2,000,000 with 3 servers on a 3-node Galera cluster," \
  "each of the $units units counted once, after losing a server and a database node" \
  "(the job took $job_seconds s, the whole run $SECONDS s)"
