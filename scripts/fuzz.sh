#!/usr/bin/env bash
# Builds the libFuzzer targets in the AddressSanitizer tree (clang, ASan and
# UBSan; the tree of the sanitizer suite), and runs each for a bounded time on
# a copy of its seed corpus; any crash, leak, hang or sanitizer report fails
# the run and leaves the reproducer in the work directory.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [build dir, default build-asan]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
seconds=${1:-60}
build_dir=${2:-build-asan}
bash scripts/setup.sh
use_compiler_cache
use_sanitizer_tree address
cmake -S . -B "$build_dir" "${compiler_launcher[@]}" "${sanitizer_tree[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target frame_receiver_fuzzer script_api_fuzzer tls_handshake_fuzzer

# One target on a fresh copy of its corpus; its last lines go to fuzz.log there.
fuzz_target() {  # TARGET
  local target=$1 work="$build_dir/fuzz-work/$1"
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  echo "fuzzing $target for ${seconds}s"
  # The targets print the system's diagnostic lines for every bad input;
  # close_fd_mask silences them, libFuzzer and the sanitizers still report.
  (cd "$work" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$OLDPWD/fuzz/lsan.supp" \
    "$OLDPWD/$build_dir/fuzz/${target}_fuzzer" corpus -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -close_fd_mask=3 -print_final_stats=1 \
      2>&1 | tail -n 40 >fuzz.log)
}

# Each target is single-threaded: as many run at once as there are cores,
# each for the whole time.
targets=(frame_receiver script_api tls_handshake)
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then wait -n || true; running=$((running - 1)); fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
  log="$build_dir/fuzz-work/$target/fuzz.log"
  echo "--- $target"
  grep -E "stat::number_of_executed_units|Done|ERROR|crash|leak" "$log" || true
  grep -q "^Done" "$log" || { echo "fuzzing $target failed" >&2; cat "$log" >&2; failed=1; }
done
exit "$failed"
