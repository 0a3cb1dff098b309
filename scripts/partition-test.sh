#!/usr/bin/env bash
# The shared job on hosts of their own: three Galera nodes, three hubs and four
# recording workers (tests/partition/worker.py), each in a network namespace
# linked to one router namespace. Faults drawn from --seed (printed first, so a
# failing run can be replayed) come one after another for --minutes, each
# healed before the next: partitions made of policy rules in the router, a
# slow link, hubs and nodes killed and started again. After the last heal the
# job must finish; tests/partition/check.py then checks the database and the
# workers' records. Run as root. KEEP_PARTITION_DIR=1 keeps the logs.
# Usage: scripts/partition-test.sh [--seed N] [--minutes M]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source tests/partition/network.sh

seed=1
minutes=2
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    *) echo "usage: $0 [--seed N] [--minutes M]" >&2; exit 2 ;;
  esac
done
echo "seed $seed (replay: $0 --seed $seed --minutes $minutes)"
bash scripts/build.sh build >/dev/null

limit=2000000
unit=5000
units=400
expected=148933
lease=10
bound=150          # seconds the job may take to finish after the last heal
job=partition-run
workers=4
dir=$(mktemp -d)
chmod 755 "$dir"
user=nobody        # rsync's daemon, which sends a joining node its data, writes as nobody
mariadbd=$(mariadbd_path)

cleanup() {
  remove_hosts
  if [ -n "${KEEP_PARTITION_DIR:-}" ]; then echo "logs kept in $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
remove_hosts
note() { echo "$(date +%s.%N) $*" >>"$dir/events"; }

sql() {  # sql NODE statement...: as root, through the node's socket
  local node=$1
  shift
  mariadb --no-defaults --socket="$dir/node$node/mysqld.sock" --user=root --batch --skip-column-names "$@"
}
synced() { [ "$(sql "$1" -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)" = Synced ]; }
wait_for() {  # wait_for SECONDS COMMAND...: false when it never held
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 2))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  return 1
}

declare -A node_pid hub_pid hub_runs
worker_pids=()
cluster="gcomm://10.77.1.2,10.77.2.2,10.77.3.2"
start_node() {  # start_node N [--wsrep-new-cluster]
  local node=$1 data=$dir/node$1
  shift
  mkdir -p "$data/data"
  chown "$user" "$data" "$data/data"
  galera_node_options "$data" "$user" "node$node" "$(address "node$node")" 3306 4567 4568 4444 "$cluster"
  ip netns exec "${PREFIX}node$node" "$mariadbd" "${galera_node[@]}" "$@" </dev/null >/dev/null 2>&1 &
  node_pid[$node]=$!
  disown              # killed on purpose: no job report
}

start_hub() {  # start_hub N: its output goes to hubN.RUN.log, one file per run
  local hub=$1 node=$1
  hub_runs[$hub]=$((${hub_runs[$hub]:-0} + 1))
  ip netns exec "${PREFIX}hub$hub" ./build/vokserver "$PWD/examples/vokserver.lua" --port 7071 --limit "$limit" \
    --unit "$unit" --lease "$lease" --job "$job" --db "$(address "node$node"):3306:vok:vok" \
    >"$dir/hub$hub.${hub_runs[$hub]}.log" 2>&1 &
  hub_pid[$hub]=$!
  disown
  note "start hub$hub.${hub_runs[$hub]}.log"
}
hub_log() { echo "$dir/hub$1.${hub_runs[$1]}.log"; }
hub_finished() { grep -q "^primes below $limit: " "$(hub_log "$1")"; }

# Starts again every hub that stopped without the job's total: killed, or
# stopped when its database stayed out of reach.
revive_hubs() {
  local hub
  for hub in 1 2 3; do
    if ! kill -0 "${hub_pid[$hub]}" 2>/dev/null && ! hub_finished "$hub"; then start_hub "$hub"; fi
  done
}

make_hosts() {
  make_router
  local host
  for host in node1 node2 node3 hub1 hub2 hub3 $(seq -f 'worker%g' "$workers"); do add_host "$host"; done
}

start_cluster() {
  mkdir -p "$dir/node1/data"
  chown "$user" "$dir/node1" "$dir/node1/data"
  mariadb-install-db --no-defaults --datadir="$dir/node1/data" --tmpdir="$dir/node1" --user="$user" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log" >&2; exit 1; }
  start_node 1 --wsrep-new-cluster
  wait_for 60 synced 1 || { echo "node 1 did not bootstrap the cluster" >&2; exit 1; }
  local node
  for node in 2 3; do
    start_node "$node"
    wait_for 120 synced "$node" || { echo "node $node did not join the cluster" >&2; exit 1; }
  done
  VOK_DB_PASSWORD=$(openssl rand -base64 18 | tr -d '/+=')
  export VOK_DB_PASSWORD
  sql 1 <<SQL
CREATE DATABASE vok;
CREATE USER 'vok'@'10.77.%' IDENTIFIED BY '$VOK_DB_PASSWORD';
GRANT ALL ON vok.* TO 'vok'@'10.77.%';
SQL
}

start_workers() {  # each from a different hub first; a unit takes about PACE seconds more
  local worker hubs
  for worker in $(seq "$workers"); do
    hubs=$(for hub in 1 2 3 1 2; do echo "$(address "hub$hub"):7071"; done | sed -n "$(((worker - 1) % 3 + 1)),+2p" | paste -sd,)
    ip netns exec "${PREFIX}worker$worker" python3 tests/partition/worker.py --hubs "$hubs" --name "worker-$worker" \
      --record "$dir/worker$worker.rec" --pace "$1" >"$dir/worker$worker.log" 2>&1 &
    worker_pids+=($!)
    disown
  done
}

# The worker's present hub: the one its last unit came from, or else its first.
workers_hub() {
  awk -v first="$(address "hub$((($1 - 1) % 3 + 1))")" '$1 == "WORK" {hub = $2}
    END {split(hub, a, ":"); print hub ? a[1] : first}' "$dir/worker$1.rec" 2>/dev/null
}
host_at() {  # the host name of an address 10.77.N.2
  local n=${1#10.77.}
  n=${n%.2}
  if [ "$n" -gt 20 ]; then echo "worker$((n - 20))"; elif [ "$n" -gt 10 ]; then echo "hub$((n - 10))"; else echo "node$n"; fi
}

inject() {  # inject KIND ARGUMENTS...: the fault; heal undoes it
  case $1 in
    isolate-node)
      local others
      others=$(for n in 1 2 3; do [ "$n" = "$2" ] || echo "node$n"; done)
      [ "$3" = without-hub ] || others="$others hub$2"
      cut_off "$4" "node$2" "$others" ;;
    split-hubs)
      cut_off "$3" "hub1 hub2 hub3 node$2" "$(for n in 1 2 3; do [ "$n" = "$2" ] || echo "node$n"; done)" ;;
    cut-hub-workers) cut_off "$3" "hub$2" "$(seq -f 'worker%g' "$workers")" ;;
    cut-worker) cut_off "$3" "worker$2" "$(host_at "$(workers_hub "$2")")" ;;
    slow-link) slow_link "$2" ;;
    kill-hub) note "killed $(hub_log "$2")"; kill -9 "${hub_pid[$2]}" 2>/dev/null || true ;;
    kill-node) kill -9 "${node_pid[$2]}" 2>/dev/null || true ;;
  esac
}

heal() {  # heal KIND ARGUMENTS...
  heal_cuts
  case $1 in
    slow-link) heal_slow_link "$2" ;;
    kill-node)
      start_node "$2"
      wait_for 120 synced "$2" || note "node$2 did not rejoin within 120 s" ;;
  esac
  note heal
  revive_hubs
}

run_faults() {
  local start=$SECONDS at lasts fault
  while read -r at lasts fault; do
    sleep $((start + at > SECONDS ? start + at - SECONDS : 0))
    echo "$((SECONDS - start)) s: $fault for $lasts s"
    # shellcheck disable=SC2086  # the fault's words are separate arguments
    inject $fault
    note "fault $fault"
    sleep "$lasts"
    # shellcheck disable=SC2086
    heal $fault
  done < <(python3 tests/partition/plan.py --seed "$seed" --minutes "$minutes")
}

all_hubs_finished() {
  local hub
  for hub in 1 2 3; do
    ! kill -0 "${hub_pid[$hub]}" 2>/dev/null && hub_finished "$hub" || return 1
  done
}

finish() {  # waits for every hub to finish the job, starting again those that stop
  for _ in $(seq "$bound"); do
    if all_hubs_finished; then note all-hubs-finished; return; fi
    revive_hubs
    sleep 1
  done
}

make_hosts
[ "$netem" = yes ] && echo "slow link: netem (delay and loss)" ||
  echo "slow link: tbf rate limit with queueing latency (this kernel has no netem)"
start_cluster
echo "cluster of 3 nodes up after $SECONDS s"
for hub in 1 2 3; do start_hub "$hub"; done
# Without faults the workers would be done as the last fault begins, so that
# every fault meets a job still running.
start_workers "$(python3 -c "print(round($minutes * 60 * $workers / $units, 2))")"
echo "faults of seed $seed:"
python3 tests/partition/plan.py --seed "$seed" --minutes "$minutes" | sed 's/^/  at /'
run_faults
finish
kill "${worker_pids[@]}"
for hub in 1 2 3; do
  for log in "$dir"/hub"$hub".*.log; do
    echo "--- $(basename "$log")"
    grep -v -e '^connection' -e '^progress' -e 'thread #' -e '^recv error' "$log" || true
  done
done
python3 tests/partition/check.py --dir "$dir" --seed "$seed" --job "$job" --units "$units" --limit "$limit" \
  --expected "$expected" --bound "$bound"
