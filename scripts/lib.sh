# Helpers shared by the scripts; sourced, not run.

# The MariaDB server binary; it lives in sbin, which a normal user's PATH may lack.
mariadbd_path() {
  PATH=$PATH:/usr/sbin:/usr/local/sbin command -v mariadbd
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
  local vokserver=("$@")
  expected="primes below 2000000: 148933"
  log=$(mktemp)
  trap 'kill "$server" 2>/dev/null || true; rm -f "$log"' EXIT

  "${vokserver[@]}" "$PWD/examples/vokserver.lua" --port "$port" --limit 2000000 | tee "$log" &
  server=$!
  until grep -q ":$(printf '%04X' "$port") [0-9A-F:]* 0A " /proc/net/tcp; do
    kill -0 "$server" 2>/dev/null || { echo "the server did not start" >&2; exit 1; }
    sleep 0.1
  done

  clients=()
  for name in worker-1 worker-2 worker-3; do
    "${vokserver[@]}" "$PWD/examples/client.lua" --host 127.0.0.1 --port "$port" --name "$name" &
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
