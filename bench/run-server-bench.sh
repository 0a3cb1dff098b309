#!/usr/bin/env bash
# The server benchmarks in one go: vokserver against the raw C++ and the copas
# servers (three runs and their medians), the same over TLS against copas with
# LuaSec, then the interpreter lock's fairness, in C++ and with two script
# threads at schedule_thread.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null
./build/bench/net_bench --runs "${RUNS:-3}" ./build/vokserver
echo
./build/bench/tls_bench --runs "${RUNS:-3}" ./build/vokserver
echo
./build/bench/lock_handoff_bench
./build/vokserver "$PWD/bench/schedule_thread.lua"
