#!/bin/sh
# profile.sh - where the time of one workload goes: samples a command with
# perf's cpu-clock (a software clock, so it works where the processor's
# counters are not available, as under many hypervisors) and prints the
# functions by their share of the samples, with what they call (children)
# and alone (self). perf comes from Debian's linux-perf, installed when
# missing.
#
# Usage: bench/profile.sh [-n LINES] COMMAND [ARG ...]
# e.g.   bench/profile.sh build/bin/pelk_compare_worker --test fault --system pelk-swap
set -eu
lines=25
if [ "${1:-}" = "-n" ]; then
    lines=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: bench/profile.sh [-n LINES] COMMAND [ARG ...]" >&2; exit 1; }
if ! command -v perf >/dev/null 2>&1; then
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y linux-perf >/dev/null || { echo "profile.sh: can't install linux-perf" >&2; exit 1; }
fi
data=$(mktemp)
trap 'rm -f "$data"' EXIT
perf record -q -e cpu-clock -F 5000 -g -o "$data" -- "$@" >/dev/null
echo "share of the samples: with callees, alone, function"
perf report -i "$data" --children --sort sym --stdio 2>/dev/null | grep -E '^ +[0-9.]+%' | head -n "$lines"
