#!/usr/bin/env bash
# Installs what is missing and builds into a build directory (default: build),
# through the compiler cache when there is one (scripts/lib.sh).
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build_dir=${1:-build}
shift || true
bash scripts/setup.sh
use_compiler_cache
cmake -S . -B "$build_dir" "${compiler_launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
