# Shared by scripts/run and scripts/test. Source it; do not run it.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${CORVANTILE_BUILD_DIR:-$ROOT/build}"
JOBS="${CORVANTILE_JOBS:-$(nproc)}"

# ccache must ignore the precompiled header's time stamps to hit.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder reuses the cache.
export CCACHE_BASEDIR="$ROOT"

# Fails when a C++ file under src/, tests/ or bench/ is not laid out as the
# root .clang-format says, naming each such file. Run from the checkout's root.
corvantile_check_format() {
  local files=()
  mapfile -d '' files < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
  local report
  # One clang-format for all files: it reports every file that differs.
  if report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1 >/dev/null); then
    return 0
  fi
  echo "These files are not formatted; run clang-format -i on them:" >&2
  grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  return 1
}

corvantile_build() {
  "$ROOT/scripts/setup"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# Starts Xvfb with openbox on a free display; sets DISPLAY and XVFB_PID.
corvantile_start_xvfb() {
  local n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
  done
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  # openbox sets _NET_SUPPORTING_WM_CHECK once it manages the screen.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
}

corvantile_stop_xvfb() {
  [ -n "${OPENBOX_PID:-}" ] && kill "$OPENBOX_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}

secret_service_answers() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "true" && return 0
  # A service that is activatable also answers.
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q "org.freedesktop.secrets"
}
