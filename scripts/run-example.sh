#!/usr/bin/env bash
# The main job: builds vokserver, starts the example work server, which counts
# the primes below 2,000,000 in work units, and three clients that compute the
# units on this machine. Checks the answer against the known count.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null

port=${VOK_EXAMPLE_PORT:-7071}
expected="primes below 2000000: 148933"
log=$(mktemp)
trap 'kill "$server" 2>/dev/null || true; rm -f "$log"' EXIT

./build/vokserver "$PWD/examples/vokserver.lua" --port "$port" --limit 2000000 | tee "$log" &
server=$!
until grep -q ":$(printf '%04X' "$port") [0-9A-F:]* 0A " /proc/net/tcp; do
  kill -0 "$server" 2>/dev/null || { echo "the server did not start" >&2; exit 1; }
  sleep 0.1
done

clients=()
for name in worker-1 worker-2 worker-3; do
  ./build/vokserver "$PWD/examples/client.lua" --host 127.0.0.1 --port "$port" --name "$name" &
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
