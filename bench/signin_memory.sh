#!/bin/bash
# Builds the optimised tree and measures the main process's resident memory
# against the bare window, and after a sign-in against a start that never
# signed in (see bench/signin_memory.py), on a private display and network.
#   bench/signin_memory.sh [GIT-REF]
# With GIT-REF, that revision is built too (in a scratch copy of its sources)
# and measured beside this tree, for a before/after comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel nimbrel-signin bare_window >/dev/null
programs=("$PWD/build/bench/nimbrel")
if [ $# -gt 0 ]; then
    other="${TMPDIR:-/tmp}/nimbrel-bench-$(git rev-parse --short "$1")"
    if [ ! -x "$other/build/bench/nimbrel" ]; then
        rm -rf "$other" && mkdir -p "$other"
        git archive "$1" | tar -x -C "$other"
        (cd "$other" && cmake --preset bench >/dev/null && cmake --build --preset bench --target nimbrel >/dev/null)
    fi
    programs+=("$other/build/bench/nimbrel")
fi
exec tests/support/sandbox --net -- /usr/bin/python3 bench/signin_memory.py "$PWD/build/bench/bench/bare_window" \
    "${programs[@]}"
