#!/usr/bin/env bash
# The hub benchmark: simulated workers (build/bench/hub_load) against the
# ceiling coordinator (build/bench/hub_ceiling), the example hub with its job
# in memory, the example hub with its job in a private MariaDB, and the hub
# a user would write instead in plain Lua on copas (copas_hub.lua, around the
# same memory_job.lua), each scenario on all of them in one run; prints one
# table with the ratios to the ceiling. Every simulated worker connects from
# a loopback address of its own.
#
#   bash bench/run-hub-bench.sh [--workers N] [--seconds S] [--unit-seconds "5 1"]
#                               [--targets "ceiling memory db copas"] [--pool N]
#                               [--units N] [--runs N] [--two-conversations | --persistent] [--no-half-close]
#                               [--vokserver PATH] [--script PATH] [--no-build]
# --pool: the vokserver hubs' pool (by default each hub's own: 16 in memory, 128 with MariaDB).
# --units: the hubs' job size, for hubs whose start-up grows with it; by
# default (and always for the ceiling) enough units that no run finishes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

workers=10000 seconds=30 unit_times="5 1" targets="ceiling memory db copas" pool_option=()
conversations="" half_close_option="" build=yes job_units="" runs=1 run=1
vokserver=$root/build/vokserver script=$root/examples/vokserver.lua
readonly UNIT_SIZE=10            # numbers per unit: a job of many small units
readonly STOP_SECONDS=30         # a target that has not ended this long after SIGINT is killed
while [ $# -gt 0 ]; do
  case $1 in
    --workers) workers=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --unit-seconds) unit_times=$2; shift 2 ;;
    --targets) targets=$2; shift 2 ;;
    --pool) pool_option=(--pool "$2"); shift 2 ;;
    --units) job_units=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --persistent | --two-conversations) conversations=$1; shift ;;
    --no-half-close) half_close_option=$1; shift ;;
    --vokserver) vokserver=$(realpath "$2"); shift 2 ;;
    --script) script=$(realpath "$2"); shift 2 ;;
    --no-build) build=""; shift ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done

[ -n "$build" ] && bash scripts/build.sh build >/dev/null
# Each worker may hold a connection: as many descriptors as allowed (root may
# raise the hard limit; a container may forbid it).
ulimit -Hn 1048576 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
db_dir=$root/build/mariadb-hub-bench
db_pid=""
target_pid=""

cleanup() {
  [ -n "$target_pid" ] && kill -9 "$target_pid" 2>/dev/null
  [ -n "$db_pid" ] && bash scripts/test-mariadb.sh stop "$db_dir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port for the hub below the system's range of outgoing ports, which the
# generator's many source addresses fill, that nothing has bound on any address.
hub_port() {
  python3 - <<'PORT'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(10000, low)
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            continue
    print(port)
    break
PORT
}

# The database with MariaDB's own default buffer pool, as a user's server has
# it, not the tests' small one.
start_database() {
  VOK_DB_BUFFER_POOL=128M bash scripts/test-mariadb.sh start "$db_dir"
  # shellcheck disable=SC1091
  . "$db_dir/server.env"
  export VOK_DB_PASSWORD
  MYSQL_PWD=$VOK_DB_PASSWORD mariadb --no-defaults -h "$VOK_DB_HOST" -P "$VOK_DB_PORT" -u "$VOK_DB_USER" \
    -e "DROP DATABASE IF EXISTS vok_hub_bench; CREATE DATABASE vok_hub_bench"
  db_pid=$(cat "$db_dir/mysqld.pid")
}

# Starts a target in the background (its output in $work/NAME.log) and waits
# until it listens: "on port" printed and the port in the listening table.
start_target() {
  local name=$1 port=$2 limit=$3 unit_seconds=$4
  local log=$work/$name.log
  case $name in
    ceiling) build/bench/hub_ceiling --port "$port" --limit "$limit" --unit "$UNIT_SIZE" >"$log" 2>&1 & ;;
    memory) "$vokserver" "$script" --port "$port" --limit "$limit" --unit "$UNIT_SIZE" "${pool_option[@]}" >"$log" 2>&1 & ;;
    db) "$vokserver" "$script" --port "$port" --limit "$limit" --unit "$UNIT_SIZE" "${pool_option[@]}" \
          --db "$VOK_DB_HOST:$VOK_DB_PORT:$VOK_DB_USER:vok_hub_bench" --job "hub-$unit_seconds-$run-$$" >"$log" 2>&1 & ;;
    copas) lua5.1 bench/copas_hub.lua "$root/examples" "$port" "$limit" "$UNIT_SIZE" >"$log" 2>&1 & ;;
  esac
  target_pid=$!
  for _ in $(seq 1200); do
    if grep -q "on port $port" "$log" && ss -Hltn "sport = :$port" | grep -q .; then return 0; fi
    kill -0 "$target_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name did not start listening:" >&2
  cat "$log" >&2
  exit 1
}

# Sends SIGINT and waits for the target to end; its closing line is kept.
# The copas hub, which has no stop of its own, is given a second to print
# its progress line once more.
stop_target() {
  [ "$1" = copas ] && sleep 1.5
  kill -INT "$target_pid"
  for _ in $(seq $((STOP_SECONDS * 10))); do kill -0 "$target_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$target_pid" 2>/dev/null; then
    echo "(did not stop within $STOP_SECONDS s after SIGINT; killed)" >>"$work/$1.log"
    kill -9 "$target_pid"
  fi
  wait "$target_pid" 2>/dev/null || true
  target_pid=""
}

# The hub's total against the generator's: "units primes" from each.
hub_total() {
  sed -nE 's/^stopped with ([0-9]+) of [0-9]+ units done \(([0-9]+) primes so far\)$/\1 \2/p;
           s/^copas hub: ([0-9]+) units done \(([0-9]+) primes so far\).*$/\1 \2/p;
           s/^primes below [0-9]+: ([0-9]+) \(([0-9]+) units in .*$/\2 \1/p' "$work/$1.log" | tail -1
}

# Connections turned away by a full listen queue since boot, on the whole machine.
listen_overflows() { nstat -as TcpExtListenOverflows | awk '/ListenOverflows/ { n = $2 } END { print n + 0 }'; }

field() { sed -nE "s/.* $1=([^ ]+).*/\1/p" "$2"; }

# The hub's units and primes must be those the workers saw answered OK, plus
# at most those of the results whose answer was lost.
check_total() {
  local units primes extra_units extra_primes hub_units hub_primes
  units=$(field units "$2") primes=$(field primes "$2")
  extra_units=$(field units_unsure "$2") extra_primes=$(field primes_unsure "$2")
  read -r hub_units hub_primes <<<"$(hub_total "$1")"
  if [ -z "$hub_units" ]; then
    echo "no total from the hub"
  elif [ "$hub_units $hub_primes" = "$units $primes" ]; then
    echo "total checked"
  elif [ "$hub_units" -ge "$units" ] && [ "$hub_units" -le $((units + extra_units)) ] &&
       [ "$hub_primes" -ge "$primes" ] && [ "$hub_primes" -le $((primes + extra_primes)) ]; then
    echo "total checked ($((hub_units - units)) of $extra_units results with lost answers counted)"
  else
    echo "total MISMATCH: hub $hub_units units, $hub_primes primes; workers $units, $primes (+$extra_units, +$extra_primes)"
  fi
}

ceiling_rate=""
run_one() {
  local name=$1 unit_seconds=$2
  local units limit port out=$work/$name.out
  units=$(awk -v w="$workers" -v s="$seconds" -v u="$unit_seconds" 'BEGIN { printf "%d", w * (s / u + 2) }')
  [ "$name" != ceiling ] && [ -n "$job_units" ] && units=$job_units
  limit=$((units * UNIT_SIZE))
  port=$(hub_port)
  start_target "$name" "$port" "$limit" "$unit_seconds"
  local overflows_before
  overflows_before=$(listen_overflows)
  build/bench/hub_load --port "$port" --limit "$limit" --workers "$workers" --unit-seconds "$unit_seconds" \
    --seconds "$seconds" --hub-pid "$target_pid" $([ "$name" = db ] && echo --db-pid "$db_pid") $conversations $half_close_option >"$out"
  local overflows
  overflows=$(($(listen_overflows) - overflows_before))
  stop_target "$name"
  sed 's/^/    /' "$out" | grep -v summary
  echo "    listen queue overflows: $overflows (machine-wide)"
  local rate check
  rate=$(field units_per_s "$out")
  [ "$name" = ceiling ] && ceiling_rate=$rate
  check=$(check_total "$name" "$out")
  echo "    $check"
  printf '| %s s | %s%s | %s | %s | %s | %s | %s | %s | %s / %s | %s | %s / %s | %s | %s |\n' "$unit_seconds" "$name" "$([ "$runs" -gt 1 ] && echo ", run $run")" \
    "$(field p50_ms "$out")" "$(field p99_ms "$out")" "$rate" \
    "$(awk -v r="$rate" -v c="${ceiling_rate:-0}" 'BEGIN { if (c > 0) printf "%.2f", r / c; else print "-" }')" \
    "$(field hub_cpu_us_per_unit "$out")$([ "$name" = db ] && echo " + $(field db_cpu_us_per_unit "$out")")" \
    "$(field switches_per_unit "$out")" \
    "$(field rss_start_mb "$out")" "$(field rss_peak_mb "$out")" "$(field threads "$out")" \
    "$(field errors "$out")" "$(field never_served "$out")" "$overflows" "$check" >>"$work/table"
}

case " $targets " in *" db "*) start_database ;; esac
echo "$workers workers, $seconds s per run, units of $UNIT_SIZE numbers, pool ${pool_option[1]:-16 in memory, 128 with MariaDB}, workers: ${conversations:-RESULT and GET on one conversation}${half_close_option:+, no half-close}"
for run in $(seq "$runs"); do
  for unit_seconds in $unit_times; do
    ceiling_rate=""
    for name in $targets; do
      echo "== run $run: $name, units of $unit_seconds s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
      run_one "$name" "$unit_seconds"
    done
  done
done
echo
echo "| unit time | hub | GET p50 (ms) | GET p99 (ms) | units/s | / ceiling | CPU us a unit (+ database) | context switches a unit | RSS start / peak (MB) | threads | errors / never served | listen overflows | check |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
cat "$work/table"
