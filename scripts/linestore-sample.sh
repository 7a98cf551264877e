#!/usr/bin/env bash
# Builds the programs if needed and runs linestore on the shipped sample text
# in a scratch directory. Type ranges such as "0 10" at "Line nos: ";
# end input with Ctrl-D. Any extra argument is passed on (a second argument
# turns on the detach-and-reattach step).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
if [ ! -x "$root/build/bin/linestore" ]; then
  (cd "$root" && cmake --preset default >/dev/null &&
    cmake --build build -j8 --target linestore linereattach linestore-dbg linereattach-dbg >/dev/null)
fi
work="${PELK_WORKDIR:-$(mktemp -d)}"
cd "$work"
echo "(bank files go to $work)"
exec "$root/build/bin/linestore" "$root/samples/sample.txt" "$@"
