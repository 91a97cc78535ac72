# shellcheck shell=bash
# Waiting for servers started in the background, for the wrapper scripts
# that start them. Sourced, not run.

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# fails if it has not within SECONDS.
wait_for() {
  local tries=$(($1 * 20)) _
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# stop_children PID...: ends each process given and waits for it.
stop_children() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
