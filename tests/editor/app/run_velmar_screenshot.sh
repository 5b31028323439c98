#!/usr/bin/env bash
# Starts Velmar3d on a drawing under a display, hands a second drawing over
# from a second start, and keeps a screenshot of the main window.
#   run_velmar_screenshot.sh <Velmar3d> <drawing.zpn> <screenshot.png>
set -euo pipefail
exe=$1 drawing=$2 shot=$3
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "no display and no xvfb-run: skipped"; exit 0
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
# The runtime folder, where the first start listens on a socket file, is a short private one of
# the test's own: below a deep temporary folder the socket's path would not fit a socket address
# (the editor then listens on an abstract name, which leaves no file to wait for).
runtime=$(mktemp -d /tmp/zvr.XXXXXX)
trap 'rm -rf "$work" "$runtime"' EXIT
export ZEPHAN_PROFILE_DIR="$work/profile"
export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$runtime"
cp "$drawing" "$work/premier.zpn"
cp "$drawing" "$work/second dessin.zpn"
rm -f "$shot"

# The first start lists its drawings and quits a while after start-up: long enough for the
# second start to come up and hand its drawing over on a loaded machine, where starting the
# program may take seconds.
VELMAR_GRAB_PNG="$shot" VELMAR_GRAB_DELAY_MS=15000 timeout 90 "$exe" "$work/premier.zpn" \
  2>"$work/first.log" &
first=$!
trap 'kill "$first" 2>/dev/null || true; rm -rf "$work" "$runtime"' EXIT
# Wait (at most half a minute) for the first start to listen, then start again with another
# drawing.
listening=
for _ in $(seq 1 300); do
  [ -n "$(find "$runtime" -type s 2>/dev/null | head -1)" ] && { listening=1; break; }
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$listening" ]; then
  cat "$work/first.log"
  echo "the first start never listened for a second one"
  exit 1
fi
second_rc=0
timeout 60 "$exe" "$work/second dessin.zpn" || second_rc=$?
first_rc=0
wait "$first" || first_rc=$?
cat "$work/first.log"
[ "$second_rc" -eq 0 ] || { echo "the second start failed ($second_rc)"; exit 1; }
[ "$first_rc" -eq 0 ] || { echo "the editor failed ($first_rc)"; exit 1; }
[ -s "$shot" ] || { echo "no screenshot"; exit 1; }
grep -q "dessin ouvert $work/premier.zpn" "$work/first.log" || { echo "first drawing not open"; exit 1; }
grep -q "dessin ouvert $work/second dessin.zpn" "$work/first.log" || { echo "hand-over not received"; exit 1; }
echo "screenshot: $shot"
