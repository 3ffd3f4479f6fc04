# Shared by scripts/run and scripts/test. Source it; do not run it.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${CORVANTILE_BUILD_DIR:-$ROOT/build}"
JOBS="${CORVANTILE_JOBS:-$(nproc)}"

# ccache must ignore the precompiled header's time stamps to hit.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder reuses the cache.
export CCACHE_BASEDIR="$ROOT"
# Debug information names the build folder; leave it out of the hash so that
# the objects of one clone serve another.
export CCACHE_NOHASHDIR=1

# Fails when a tracked C++ file under src/, tools/, tests/ or bench/ is not laid
# out as the root .clang-format says, naming each such file. One pinned
# clang-format (Debian 12's 14, which scripts/setup installs): another version
# lays some constructs out differently. Run from the checkout's root.
corvantile_check_format() {
  local files=()
  mapfile -d '' files < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
    'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
  local report
  # One clang-format for all files: it reports every file that differs.
  if report=$(clang-format-14 --dry-run --Werror "${files[@]}" 2>&1 >/dev/null); then
    return 0
  fi
  echo "These files are not formatted; run clang-format-14 -i on them:" >&2
  grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  return 1
}

# The run-time options of a sanitizer build (scripts/test with
# CORVANTILE_SANITIZE, scripts/fuzz): the first error ends the process with a
# whole stack, and the suppressions of tests/sanitizers/ apply; each entry
# there says which Qt or system-library fault it hides and why it is no fault
# of ours. Every process a test starts inherits them.
corvantile_sanitizer_options() {
  local supp="$ROOT/tests/sanitizers"
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:print_summary=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:print_summary=1:suppressions=$supp/ubsan.supp"
  export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:print_suppressions=0:suppressions=$supp/tsan.supp"
}

corvantile_build() {
  "$ROOT/scripts/setup"
  # A warning fails the build: the tree has none, and scripts/run and
  # scripts/test share the build folder and the compiler cache.
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# Starts one Xvfb with openbox on a free display; prints the display's number
# and appends the two processes to CORVANTILE_X_PIDS. Xvfb picks the display
# itself (-displayfd), so two runs at once cannot take the same one; it does
# not reset when a client such as xdpyinfo leaves (openbox may be connecting
# just then). Fails with
# a message when either does not come up.
corvantile_start_display() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  local xvfb=$!
  CORVANTILE_X_PIDS+=("$xvfb")
  local n=""
  for _ in $(seq 1 200); do
    n=$(tr -dc 0-9 <"$display_file")
    [ -n "$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$display_file"
  if [ -z "$n" ]; then
    echo "scripts: Xvfb did not start (no display after 10 s)" >&2
    return 1
  fi
  local up=""
  for _ in $(seq 1 200); do
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && up=1 && break
    sleep 0.05
  done
  if [ -z "$up" ]; then
    echo "scripts: Xvfb on :$n does not answer" >&2
    return 1
  fi
  DISPLAY=":$n" openbox >/dev/null 2>&1 &
  local wm=$!
  CORVANTILE_X_PIDS+=("$wm")
  # openbox sets _NET_SUPPORTING_WM_CHECK once it manages the screen.
  up=""
  for _ in $(seq 1 200); do
    DISPLAY=":$n" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && up=1 && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$up" ]; then
    echo "scripts: openbox did not take the screen on :$n" >&2
    return 1
  fi
  CORVANTILE_STARTED_DISPLAY="$n"
}

# Starts Xvfb with openbox on a free display and sets DISPLAY.
corvantile_start_xvfb() {
  CORVANTILE_X_PIDS=()
  if ! corvantile_start_display; then
    corvantile_stop_xvfb
    return 1
  fi
  export DISPLAY=":$CORVANTILE_STARTED_DISPLAY"
}

# Starts $1 displays for the X11 tests, each with its own Xvfb and openbox
# (a test owns the clipboard, the keyboard and the focus of its display, so
# one test per display), and writes the ctest resource file that hands them
# out: sets DISPLAY to the first and CORVANTILE_RESOURCE_SPEC to the file.
corvantile_start_test_displays() {
  local count="$1"
  CORVANTILE_X_PIDS=()
  local ids=()
  local i
  for i in $(seq 1 "$count"); do
    if ! corvantile_start_display; then
      corvantile_stop_xvfb
      return 1
    fi
    ids+=("{\"id\":\"$CORVANTILE_STARTED_DISPLAY\",\"slots\":1}")
  done
  export DISPLAY=":${CORVANTILE_STARTED_DISPLAY}"
  CORVANTILE_RESOURCE_SPEC=$(mktemp)
  local joined
  joined=$(IFS=,; echo "${ids[*]}")
  printf '{"version":{"major":1,"minor":0},"local":[{"displays":[%s]}]}\n' "$joined" >"$CORVANTILE_RESOURCE_SPEC"
  export CORVANTILE_RESOURCE_SPEC
}

# How many displays the X11 tests get: one per two test jobs, from one to four.
corvantile_test_display_count() {
  local n=$(($1 / 2))
  [ "$n" -lt 1 ] && n=1
  [ "$n" -gt 4 ] && n=4
  echo "$n"
}

corvantile_stop_xvfb() {
  local pid
  for pid in ${CORVANTILE_X_PIDS[@]+"${CORVANTILE_X_PIDS[@]}"}; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -n "${CORVANTILE_RESOURCE_SPEC:-}" ] && rm -f "$CORVANTILE_RESOURCE_SPEC"
  CORVANTILE_X_PIDS=()
}

secret_service_answers() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "true" && return 0
  # A service that is activatable also answers.
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q "org.freedesktop.secrets"
}

# Waits until a process owns org.freedesktop.secrets on the session bus: the
# keyring daemon that `gnome-keyring-daemon --unlock` started takes the name a
# moment after that command returned. A Secret Service call made before would
# have D-Bus start another daemon from its service file, with the session's
# own data folder and none of the unlocked keyring. Asks the bus only who owns
# the name, which starts nothing; fails with a message after
# CORVANTILE_KEYRING_WAIT_SECONDS seconds (default 20).
corvantile_wait_for_secret_service() {
  local seconds="${CORVANTILE_KEYRING_WAIT_SECONDS:-20}"
  local deadline=$((SECONDS + seconds))
  while :; do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true" && return 0
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "scripts: the keyring daemon did not take org.freedesktop.secrets on the session bus within ${seconds} s" >&2
      return 1
    fi
    sleep 0.02
  done
}

# The keyring of the fallback below: a gnome-keyring data folder of its own
# inside the program's data folder (never the user's own keyrings in
# ~/.local/share/keyrings, whose login keyring has another password), and the
# random password that unlocks it, made once and kept beside it (0600). Sets
# KEYRING_HOME and KEYRING_PASS_FILE.
corvantile_prepare_keyring() {
  local data="$1"
  KEYRING_HOME="$data/keyring"
  KEYRING_PASS_FILE="$data/keyring-password"
  (umask 077 && mkdir -p "$KEYRING_HOME/keyrings") && chmod 700 "$KEYRING_HOME" "$KEYRING_HOME/keyrings"
  # Earlier versions kept the keyring as the user's login keyring, with the
  # password at "$data/.keyring-password": that keyring holds the data key,
  # so it comes along once (the original stays where it is).
  local legacy_pass="$data/.keyring-password"
  local legacy_keyring="${XDG_DATA_HOME:-$HOME/.local/share}/keyrings/login.keyring"
  if [ -s "$legacy_pass" ] && [ ! -e "$KEYRING_PASS_FILE" ]; then
    if [ -f "$legacy_keyring" ] && [ ! -e "$KEYRING_HOME/keyrings/login.keyring" ]; then
      (umask 077 && cp "$legacy_keyring" "$KEYRING_HOME/keyrings/login.keyring")
    fi
    mv "$legacy_pass" "$KEYRING_PASS_FILE"
  fi
  if [ ! -s "$KEYRING_PASS_FILE" ]; then
    (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$KEYRING_PASS_FILE")
  fi
  chmod 600 "$KEYRING_PASS_FILE"
}

# Starts the built program in the background with "$@", in a session of its
# own (so that a signal reaches all of it); sets APP_PID. When no Secret
# Service answers on the session bus it runs in a D-Bus session of its own
# with a gnome-keyring of its own (corvantile_prepare_keyring), so the data
# key survives restarts.
corvantile_start_app() {
  local app="$BUILD_DIR/src/corvantile"
  if secret_service_answers; then
    setsid "$app" "$@" &
    APP_PID=$!
    return
  fi
  local data="${XDG_DATA_HOME:-$HOME/.local/share}/Corvantile"
  mkdir -p "$data" && chmod 700 "$data"
  corvantile_prepare_keyring "$data"
  # The daemon alone sees the keyring's folder as its data folder (the
  # program keeps the user's), and its control socket is its own too, never
  # that of a daemon the user runs. The inner shell gets the wait's
  # definition as text, which leaves the program's environment as it was.
  CORVANTILE_APP="$app" CORVANTILE_PASS_FILE="$KEYRING_PASS_FILE" \
    CORVANTILE_KEYRING_HOME="$KEYRING_HOME" setsid dbus-run-session -- bash -c "
    $(declare -f corvantile_wait_for_secret_service)"'
    control=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/corvantile-keyring.XXXXXX")
    XDG_DATA_HOME="$CORVANTILE_KEYRING_HOME" gnome-keyring-daemon --unlock \
      --components=secrets --control-directory="$control" <"$CORVANTILE_PASS_FILE" >/dev/null
    unset CORVANTILE_PASS_FILE CORVANTILE_KEYRING_HOME
    # The program asks the keyring for its data key at once.
    corvantile_wait_for_secret_service || exit 1
    exec "$CORVANTILE_APP" "$@"
  ' bash "$@" &
  APP_PID=$!
}

# Waits for the program started by corvantile_start_app, passing SIGTERM,
# SIGINT and SIGHUP on to it as SIGTERM; returns its exit status.
corvantile_wait_app() {
  trap 'kill -TERM -- -"$APP_PID" 2>/dev/null' TERM INT HUP
  local rc=0
  while :; do
    wait "$APP_PID" && rc=0 || rc=$?
    kill -0 "$APP_PID" 2>/dev/null || break
  done
  trap - TERM INT HUP
  return "$rc"
}

# Brings up the local account server for this user (or finds the one that
# runs), makes the account me@localhost on the first run, and sets the three
# variables through which the program finds and trusts it. Sets DEVSERVER,
# DEVSERVER_STATE and DEVSERVER_USERS_FD (a shared lock on users.lock, held
# for as long as the program runs).
corvantile_start_devserver() {
  DEVSERVER="$BUILD_DIR/tools/devserver/corvantile-devserver"
  DEVSERVER_STATE="${XDG_STATE_HOME:-$HOME/.local/state}/corvantile-devserver"
  mkdir -p "$DEVSERVER_STATE" && chmod 700 "$DEVSERVER_STATE"
  local start_fd
  # One start at a time; every user of the server holds users.lock shared,
  # and whoever ends last stops the server under the exclusive lock.
  exec {start_fd}>>"$DEVSERVER_STATE/start.lock"
  flock -x "$start_fd"
  exec {DEVSERVER_USERS_FD}>>"$DEVSERVER_STATE/users.lock"
  flock -s "$DEVSERVER_USERS_FD"

  local address=""
  if ! address=$("$DEVSERVER" status --state "$DEVSERVER_STATE"); then
    # In a session of its own: a Ctrl+C meant for this program does not reach it.
    setsid "$DEVSERVER" serve --state "$DEVSERVER_STATE" >>"$DEVSERVER_STATE/server.log" 2>&1 \
      {start_fd}>&- {DEVSERVER_USERS_FD}>&- &
    local server_pid=$!
    local i
    for i in $(seq 1 200); do
      address=$("$DEVSERVER" status --state "$DEVSERVER_STATE") && break
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.025
    done
    if [ -z "$address" ]; then
      echo "scripts/run: the local account server did not start; see $DEVSERVER_STATE/server.log" >&2
      exec {start_fd}>&-
      return 1
    fi
  fi

  local email="me@localhost"
  local pass_file="$DEVSERVER_STATE/$email.password"
  if [ ! -s "$pass_file" ]; then
    if ! (umask 077 && "$DEVSERVER" add-account "$email" --state "$DEVSERVER_STATE" >"$pass_file.new"); then
      rm -f "$pass_file.new"
      echo "scripts/run: $email exists but its password file is gone; remove $DEVSERVER_STATE to start afresh" >&2
      exec {start_fd}>&-
      return 1
    fi
    mv "$pass_file.new" "$pass_file"
  fi
  exec {start_fd}>&-

  echo "Corvantile: sign in as $email with password $(cat "$pass_file") (local account server $address)" >&2
  export CORVANTILE_SERVER_BASE_URL="$address" CORVANTILE_ENV=development \
    CORVANTILE_DEV_CA_FILE="$DEVSERVER_STATE/ca.pem"
}

# Stops the local account server unless another running program still uses it.
corvantile_release_devserver() {
  exec {DEVSERVER_USERS_FD}>&-
  flock -n -x "$DEVSERVER_STATE/users.lock" \
    "$DEVSERVER" stop --state "$DEVSERVER_STATE" >/dev/null 2>&1 || true
}

# Starts the built program with "$@". With CORVANTILE_SERVER_BASE_URL set it
# runs against that server; otherwise against the local account server, which
# it starts (or reuses) and stops again when the program ends.
corvantile_launch() {
  if [ -z "${DISPLAY:-}" ]; then
    echo "scripts/run: no X display (DISPLAY is not set); Corvantile needs an X11 session." >&2
    return 1
  fi
  if [ -n "${CORVANTILE_SERVER_BASE_URL:-}" ]; then
    corvantile_start_app "$@"
    corvantile_wait_app
    return
  fi
  corvantile_start_devserver || return 1
  # The lock stays with this script, which outlives the program: a helper the
  # program leaves behind (a keyring daemon) must not keep the server up.
  corvantile_start_app "$@" {DEVSERVER_USERS_FD}>&-
  local rc=0
  corvantile_wait_app || rc=$?
  corvantile_release_devserver
  return "$rc"
}
