#!/usr/bin/env bash
# Runs a test program under a display: the one there is, else Xvfb; without
# either the program skips its tests itself.
#   run_under_display.sh <program> [arguments...]
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
fi
exec "$@"
