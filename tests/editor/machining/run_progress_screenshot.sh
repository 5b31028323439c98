#!/usr/bin/env bash
# Runs a window test under a display (Xvfb when there is none)
# and keeps its screenshot.
#   run_progress_screenshot.sh <test binary> <screenshot.png>
set -euo pipefail
exe=$1 shot=$2
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "no display and no xvfb-run: skipped"; exit 0
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZEPHAN_PROFILE_DIR="$work/profile"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
rm -f "$shot"
MACHINING_SCREENSHOT="$shot" timeout 60 "$exe"
[ -s "$shot" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $shot"
