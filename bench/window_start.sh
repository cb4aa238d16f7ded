#!/bin/bash
# Builds the optimised tree and measures Nimbrel's start-up and resident
# memory at 0, 1,000 and 10,000 entries against the bare window, black-box
# from exec, on a private display with a temporary HOME (bench/window_start.py).
#   bench/window_start.sh
# NIMBREL_BENCH_SIZES=0,1000 and NIMBREL_BENCH_RUNS=3 choose what is run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel bare_window >/dev/null
exec tests/support/sandbox -- /usr/bin/python3 bench/window_start.py "$PWD/build/bench/bench/bare_window" \
    "$PWD/build/bench/nimbrel"
