#!/usr/bin/env bash
# Runs all the tests of both configurations; works as the first command on a
# fresh machine: installs what the build needs (scripts/setup.sh), then runs
# the default workflow (configure, build, test). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec cmake --workflow --preset default "$@"
