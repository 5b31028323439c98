#!/usr/bin/env bash
# Runs a test program as on a French desktop: a locale writing numbers with a
# comma is compiled into a private folder (the system may have none installed).
#   numeric_locale.sh <test program>
set -euo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! localedef -i fr_FR -f UTF-8 "$work/fr_FR.UTF-8" >/dev/null 2>&1; then
  echo "localedef cannot make fr_FR.UTF-8 here: run without it"
fi
# Not exec: the shell stays to remove the private folder once the program ended.
LOCPATH="$work" LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 QT_QPA_PLATFORM=offscreen "$exe"
