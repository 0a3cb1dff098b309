# shellcheck shell=bash
# Timed stages for .ci/run; sourced, not run.
#   stage NAME COMMAND...        runs COMMAND now, in the foreground
#   stage_behind NAME COMMAND... starts COMMAND at the lowest priority while
#                                the foreground goes on; its output waits in a log
#   stage_beside NAME COMMAND... the same at normal priority, for work with
#                                deadlines of its own that mostly waits
#   await NAME                   waits for a stage started behind or beside,
#                                shows its log
# Each stage prints its wall time as it ends; the table of every stage, with
# when it started, prints when the run ends, also after a failure.
ci_started=$SECONDS
stage_logs=$(mktemp -d)
stage_rows=()
stage_running=""
declare -A stage_pid stage_start stage_mode

stage_record() {  # NAME START STATUS [behind|beside]
  local took=$((SECONDS - $2)) result=passed
  [ "$3" -eq 0 ] || result="failed ($3)"
  echo "=== stage $1: $result after $took s"
  stage_rows+=("$(printf '%-34s %7s %6s s  %s' "$1${4:+ ($4)}" "+$(($2 - ci_started)) s" "$took" "$result")")
}

stage() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "=== stage $name"
  # Run as a job of its own so that a failing step inside a function ends it
  # (errexit does not apply to a command tested with ||).
  "$@" &
  stage_running=$!
  wait $! || status=$?
  stage_running=""
  stage_record "$name" "$started" "$status"
  return "$status"
}

# SCHED_IDLE runs the work only on a core the foreground leaves idle, so a
# stage behind never delays a timing-sensitive test. COMMAND may be a function.
stage_behind() {
  stage_in_background "$1" behind lowest_priority "${@:2}"
}
lowest_priority() { chrt --idle --pid 0 "$BASHPID" || renice -n 19 -p "$BASHPID" >/dev/null; "$@"; }

stage_beside() {
  stage_in_background "$1" beside "${@:2}"
}

stage_in_background() {  # NAME behind|beside COMMAND...
  local name=$1
  echo "=== stage $name starts $2"
  stage_start[$name]=$SECONDS
  stage_mode[$name]=$2
  "${@:3}" >"$stage_logs/$name.log" 2>&1 </dev/null &
  stage_pid[$name]=$!
}

kill_tree() {  # PID: the process and everything it started
  local child
  for child in $(ps -o pid= --ppid "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

await() {
  local name=$1 status=0
  wait "${stage_pid[$name]}" || status=$?
  unset "stage_pid[$name]"
  echo "=== output of $name"
  cat "$stage_logs/$name.log"
  stage_record "$name" "${stage_start[$name]}" "$status" "${stage_mode[$name]}"
  return "$status"
}

stage_table() {
  local name
  [ -z "$stage_running" ] || kill_tree "$stage_running"
  for name in "${!stage_pid[@]}"; do
    kill_tree "${stage_pid[$name]}"
    stage_rows+=("$(printf '%-34s %7s %6s    %s' "$name (${stage_mode[$name]})" "+$((stage_start[$name] - ci_started)) s" - "not awaited")")
  done
  echo
  echo "stage                               started   took     result"
  printf '%s\n' "${stage_rows[@]}"
  echo "whole run: $((SECONDS - ci_started)) s"
  rm -rf "$stage_logs"
}
trap stage_table EXIT
