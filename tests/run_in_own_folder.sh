#!/usr/bin/env bash
# Runs a test program with folders of its own in the temporary folder (TMPDIR), removed when
# it ends: the runtime folder where the editor and Rastor listen for a second start (two test
# programs, or two runs of the suite on one build tree, would otherwise hand their starts over
# to each other's window) and, unless the test names one, the settings folder.
#   run_in_own_folder.sh <program> [arguments...]
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/zt.XXXXXX") || exit 1
export XDG_RUNTIME_DIR="$dir"
if [ -z "${ZEPHAN_PROFILE_DIR:-}" ]; then
  export ZEPHAN_PROFILE_DIR="$dir/profile"
fi
"$@"
rc=$?
rm -rf "$dir"
exit $rc
