#!/usr/bin/env bash
# Runs a test program with folders of its own in the temporary folder (TMPDIR), removed when
# it ends: the runtime folder where the editor and Rastor listen for a second start (two test
# programs, or two runs of the suite on one build tree, would otherwise hand their starts over
# to each other's window), unless the test names one, the settings folder, and the working
# folder, where the pictures a test keeps go ("artefacts"): nothing is written into the build
# tree, which another run of the suite may be using. ZEPHAN_ARTEFACTS=<folder> keeps those
# pictures there once the program has ended.
#   run_in_own_folder.sh <program> [arguments...]
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/zt.XXXXXX") || exit 1
child=
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
  if [ -n "${ZEPHAN_ARTEFACTS:-}" ] && [ -n "$(ls -A "$dir/artefacts" 2>/dev/null)" ]; then
    mkdir -p "$ZEPHAN_ARTEFACTS" && cp -r "$dir/artefacts/." "$ZEPHAN_ARTEFACTS/"
  fi
  rm -rf "$dir"
}
# However the program ends (its own end, a crash, the test driver's time limit, an
# interruption), its folders go with it.
trap cleanup EXIT
trap 'exit 143' INT TERM HUP
export XDG_RUNTIME_DIR="$dir"
# The folders the program's tests make in the temporary folder go with it too, even those of a
# test that never reached its own clean-up (a crash, a time limit, a thread that wrote after it).
mkdir -p "$dir/t" && export TMPDIR="$dir/t"
if [ -z "${ZEPHAN_PROFILE_DIR:-}" ]; then
  export ZEPHAN_PROFILE_DIR="$dir/profile"
fi
# ZEPHAN_TEST_PLATFORM=xcb runs the windows on the display instead of off screen (the tests'
# own setting): a fault that only a real display's timing brings out shows there.
if [ -n "${ZEPHAN_TEST_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM="$ZEPHAN_TEST_PLATFORM"
fi
mkdir -p "$dir/artefacts"
cd "$dir" || exit 1
# In the background, so that a signal to this script reaches the trap (and the program) at once.
"$@" &
child=$!
wait "$child"
rc=$?
child=
exit $rc
