#!/usr/bin/env bash
# Configures the tree with one of the host build's dependencies hidden at a
# time and checks that the configuration stops with a message naming it and
# the command that installs it.
# Usage: tests/missing_deps.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
src=$1
scratch=$2
fail=0
check() { # name, expected message, cmake arguments that hide it
  local name=$1 want=$2
  shift 2
  rm -rf "$scratch/$name"
  local out
  out=$(cmake -S "$src" -B "$scratch/$name" "$@" 2>&1)
  local status=$?
  if [ $status -eq 0 ]; then
    echo "$name: configured although it is missing"
    fail=1
  elif ! grep -qF "$want" <<<"$out"; then
    echo "$name: no message '$want'; got:"
    echo "$out" | tail -20
    fail=1
  fi
  rm -rf "${scratch:?}/$name"
}
check xxhash "xxhash.h not found: run scripts/setup.sh (libxxhash-dev)" \
  -DCMAKE_IGNORE_PATH="/usr/include;/usr/local/include"
check gtest "GoogleTest not found: run scripts/setup.sh (libgtest-dev)" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
check benchmark "Google Benchmark not found: run scripts/setup.sh (libbenchmark-dev)" \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
check sqlite "SQLite not found: run scripts/setup.sh (libsqlite3-dev)" -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON
exit $fail
