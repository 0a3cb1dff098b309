#!/usr/bin/env bash
# Lock hand-off benchmark: the C++ comparison, then two script threads in vokserver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null
./build/bench/lock_handoff_bench
./build/vokserver "$PWD/bench/schedule_thread.lua"
