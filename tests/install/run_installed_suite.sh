#!/usr/bin/env bash
# Installs the build into a fresh prefix, puts the test program into the installed program
# folder (so that its root folder is the installed one, as the editor's is), runs it for a user
# with empty home, settings and data folders, and checks that nothing wrote into the installed
# tree meanwhile.
#   run_installed_suite.sh <build folder> <test program> [gtest arguments...]
set -uo pipefail
build=$1
program=$2
shift 2
# Short names: the editor's single-instance socket inside must fit a socket address.
dir=$(mktemp -d "${TMPDIR:-/tmp}/zi.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' INT TERM HUP
root="$dir/Zephan"

if ! cmake --install "$build" --prefix "$root" >"$dir/install.log" 2>&1; then
  cat "$dir/install.log" >&2
  echo "run_installed_suite: the install failed" >&2
  exit 1
fi
cp "$program" "$root/bin/"
test_program="$root/bin/$(basename "$program")"

# Every file of the installed tree with its size and time, the test program aside.
snapshot() {
  (cd "$root" && find . -path "./bin/$(basename "$program")" -prune -o -printf '%p %y %s %T@\n' | sort)
}
snapshot >"$dir/before"

mkdir -p "$dir/home" "$dir/rt"
chmod 700 "$dir/rt"
status=0
env -u ZEPHAN_PROFILE_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/rt" TMPDIR="$dir" QT_QPA_PLATFORM=offscreen \
  "$test_program" "$@" || status=$?

snapshot >"$dir/after"
if ! diff "$dir/before" "$dir/after" >&2; then
  echo "run_installed_suite: the installed tree was written (lines above)" >&2
  [ "$status" = 0 ] && status=1
fi
exit "$status"
