#!/usr/bin/env bash
# Times `scripts/run` on an already built tree until the sign-in window is on
# screen (goal: under 2 s), on an Xvfb of its own, with private XDG folders
# and no D-Bus session, as on a fresh machine. Prints, in milliseconds:
#   - the first run (makes the local server's authority and the account),
#   - a second run (everything made already),
#   - the launch alone (scripts/run after its build step: server and program).
# Note: scripts/run configures the build folder with the tests off.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

TMP="$(mktemp -d)"
RUN_PID=""
finish() {
  [ -n "$RUN_PID" ] && kill -TERM "$RUN_PID" 2>/dev/null && wait "$RUN_PID" 2>/dev/null || true
  corvantile_stop_xvfb
  rm -rf "$TMP"
}
trap finish EXIT

corvantile_start_xvfb
unset DBUS_SESSION_BUS_ADDRESS CORVANTILE_SERVER_BASE_URL CORVANTILE_ENV CORVANTILE_DEV_CA_FILE
for d in data config cache state; do mkdir -p "$TMP/$d"; done
mkdir -m 700 "$TMP/run"
export XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" XDG_CACHE_HOME="$TMP/cache" \
  XDG_STATE_HOME="$TMP/state" XDG_RUNTIME_DIR="$TMP/run"

# Starts "$@", waits for the sign-in window and prints the milliseconds.
time_to_sign_in() {
  local start end
  start=$(date +%s%N)
  "$@" >>"$TMP/run.log" 2>&1 &
  RUN_PID=$!
  until xdotool search --onlyvisible --name '登录 Corvantile' >/dev/null 2>&1; do
    if ! kill -0 "$RUN_PID" 2>/dev/null; then
      echo "the program ended before its sign-in window showed:" >&2
      cat "$TMP/run.log" "$TMP"/state/corvantile-devserver/server.log >&2
      exit 1
    fi
    sleep 0.005
  done
  end=$(date +%s%N)
  kill -TERM "$RUN_PID"
  wait "$RUN_PID" || true
  RUN_PID=""
  echo $(((end - start) / 1000000))
}

first=$(time_to_sign_in "$ROOT/scripts/run")
second=$(time_to_sign_in "$ROOT/scripts/run")
launch=$(time_to_sign_in bash -c 'source "$1/scripts/lib.sh"; corvantile_launch' bash "$ROOT")
echo "scripts/run to the sign-in window, first run: ${first} ms"
echo "scripts/run to the sign-in window, built tree and state: ${second} ms (goal < 2000 ms)"
echo "launch alone (local server + program) to the sign-in window: ${launch} ms"
