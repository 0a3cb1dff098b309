#!/usr/bin/env bash
# The suite, or part of it, under a sanitizer in a tree of its own:
#   address  AddressSanitizer + UBSan with clang, in build-asan (which also
#            holds the fuzz targets of scripts/fuzz.sh)
#   thread   ThreadSanitizer, in build-tsan
# The sanitizers write their reports to files, and any report fails the run,
# also one from a process whose test looked only at its output or killed it.
# Usage: scripts/test-sanitized.sh address|thread [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
kind=${1:-}
case $kind in
  address) tree=build-asan options=ASAN_OPTIONS ;;
  thread) tree=build-tsan options=TSAN_OPTIONS ;;
  *) echo "usage: scripts/test-sanitized.sh address|thread [ctest arguments...]" >&2; exit 2 ;;
esac
shift
reports=$PWD/$tree/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
use_sanitizer_tree "$kind"
status=0
env "$options=log_path=$reports/$kind" UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" \
  bash scripts/test.sh "$tree" "${sanitizer_tree[@]}" -- "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports from $tree:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit "$status"
