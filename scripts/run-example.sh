#!/usr/bin/env bash
# The main job: builds vokserver, starts the example work server, which counts
# the primes below 2,000,000 in work units, and three clients that compute the
# units on this machine. Checks the answer against the known count.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null

source scripts/lib.sh
run_main_job "${VOK_EXAMPLE_PORT:-7071}" ./build/vokserver
