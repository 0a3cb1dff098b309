#!/usr/bin/env bash
# Builds vokserver and runs the example script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
./build/vokserver "$PWD/examples/show_globals.lua"
