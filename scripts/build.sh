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
# One build of a tree at a time: scripts that run side by side (CI's stages)
# may each ask for the same tree, and two configures of it collide.
mkdir -p "$build_dir"
exec {tree_lock}>"$build_dir/.build-lock"
flock "$tree_lock"
cmake -S . -B "$build_dir" "${compiler_launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
