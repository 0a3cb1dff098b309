#!/usr/bin/env bash
# Builds and runs every test, two at a time per core: most of them wait on
# sockets, timers and servers (VOK_TEST_JOBS sets another number).
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...] [-- extra ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake_args=()
ctest_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    ctest_args=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done
bash scripts/build.sh "$build_dir" "${cmake_args[@]}"
ctest --test-dir "$build_dir" --output-on-failure -j "${VOK_TEST_JOBS:-$((2 * $(nproc)))}" "${ctest_args[@]}"
