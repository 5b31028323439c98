#!/usr/bin/env bash
# Runs a test program under a display of its own (a private Xvfb), else under the one there
# is; without either the program skips its tests itself.
#   run_under_display.sh <program> [arguments...]
# ZEPHAN_WINDOW_MANAGER=<program> frames the windows with that window manager, as a desktop
# does (a title bar the toolkit learns of only once the window is up).
# Its own display: the keyboard focus and the clipboard belong to the whole display, and the
# tests run side by side; on a shared one another test's window takes the focus or the
# clipboard from this one.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
  exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zephan-display.XXXXXX") || exit 1
# The server picks a free display number itself and writes it once it takes clients: no race
# with another server starting at the same time.
# ZEPHAN_SCREEN gives another size (the road runs on the smallest screen the suite supports).
Xvfb -displayfd 3 -screen 0 "${ZEPHAN_SCREEN:-1280x1024}x24" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
child=
manager=
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  [ -n "$manager" ] && kill "$manager" 2>/dev/null
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' INT TERM HUP
# Killed outright (no trap runs), the script still leaves no server behind.
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$server" 2>/dev/null ) >/dev/null 2>&1 &
# Bounded: up to a minute for a loaded machine, in tenths of a second.
for _ in $(seq 1 600); do
  grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^[0-9][0-9]*$' "$dir/display"; then
  echo "Xvfb gave no display within a minute" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
if [ -n "${ZEPHAN_WINDOW_MANAGER:-}" ]; then
  "$ZEPHAN_WINDOW_MANAGER" >"$dir/manager-log" 2>&1 &
  manager=$!
  # Bounded: up to a minute for the manager to take the display, in tenths of a second.
  for _ in $(seq 1 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    if ! kill -0 "$manager" 2>/dev/null; then
      echo "$ZEPHAN_WINDOW_MANAGER did not start:" >&2
      cat "$dir/manager-log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "$ZEPHAN_WINDOW_MANAGER did not take the display within a minute" >&2
    exit 1
  fi
fi
# A runtime folder of the test's own when none is set (the toolkit would make a shared one in
# the temporary folder), removed with the rest.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  mkdir -m 700 "$dir/run" && export XDG_RUNTIME_DIR="$dir/run"
fi
# Its working folder is its own too, where the pictures a test keeps go ("artefacts"); they
# are copied to ZEPHAN_ARTEFACTS when that names a folder.
mkdir -p "$dir/work/artefacts" && cd "$dir/work" || exit 1
# In the background, so that a signal to this script reaches the trap (and the program) at once.
"$@" &
child=$!
wait "$child"
status=$?
child=
if [ -n "${ZEPHAN_ARTEFACTS:-}" ] && [ -n "$(ls -A "$dir/work/artefacts")" ]; then
  mkdir -p "$ZEPHAN_ARTEFACTS" && cp -r "$dir/work/artefacts/." "$ZEPHAN_ARTEFACTS/"
fi
exit $status
