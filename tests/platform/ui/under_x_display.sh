#!/usr/bin/env bash
# Runs a test binary on a real X display (a private Xvfb when there is none), whatever
# QT_QPA_PLATFORM the caller set.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] || [ "${UNDER_X_DISPLAY:-}" != 1 ]; then
  command -v xvfb-run >/dev/null || { echo "no xvfb-run: skipped"; exit 0; }
  UNDER_X_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
exec "$@"
