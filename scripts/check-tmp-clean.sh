#!/usr/bin/env bash
# Runs a command with an empty temporary folder of its own (TMPDIR) and
# fails, listing what is there, when the command left anything in it: a run
# of the tests must remove every scratch file and folder it makes.
# Usage: scripts/check-tmp-clean.sh command [argument...]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelk-tmpcheck-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 1777 "$tmp" # as /tmp: the tests that act as a second user reach their folders
status=0
TMPDIR="$tmp" "$@" || status=$?
mapfile -t left < <(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
if [ ${#left[@]} -gt 0 ]; then
  echo "$* left ${#left[@]} entries in its temporary folder:"
  printf '  %s\n' "${left[@]:0:20}"
  [ ${#left[@]} -le 20 ] || echo "  ..."
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
