#!/usr/bin/env bash
# Runs a test program on a real X display: the one given, or Xvfb.
#   run_under_xvfb.sh <program> [arguments...]
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "no display and no xvfb-run: skipped"; exit 0
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
exec "$@"
