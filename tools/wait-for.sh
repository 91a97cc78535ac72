# shellcheck shell=bash
# Waiting for servers started in the background, for the wrapper scripts
# that start them. Sourced, not run.

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# fails if it has not within SECONDS, by the clock: a COMMAND that takes its
# time (a look at the screen on a loaded or emulated machine) does not
# stretch the wait.
wait_for() {
  local end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# wait_while_alive PID SECONDS COMMAND...: wait_for, but gives up as soon
# as process PID has ended (COMMAND is tried once more then, for what it
# left behind).
wait_while_alive() {
  local pid=$1 end=$((${EPOCHREALTIME//[!0-9]/} + $2 * 1000000))
  shift 2
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || {
      "$@"
      return
    }
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# stop_children PID...: ends each process given (empty words are skipped)
# and waits for it. A process that must be gone before another is stopped
# (a program before its X server) takes a call of its own.
stop_children() {
  local pid
  for pid in "$@"; do [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do [ -z "$pid" ] || wait "$pid" 2>/dev/null || true; done
}
