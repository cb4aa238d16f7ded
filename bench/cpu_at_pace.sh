#!/bin/bash
# Builds the optimised tree and measures Nimbrel's CPU use while a stand-in
# client syncs 100 files a second over a folder of 1,000 entries, the main
# window shown, against the bare window reading the same output, black-box,
# on a private display with a temporary HOME (bench/cpu_at_pace.py).
#   bench/cpu_at_pace.sh
# NIMBREL_BENCH_RUNS=3 and NIMBREL_BENCH_WINDOW_S=30 choose what is run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel bare_window >/dev/null
exec tests/support/sandbox -- /usr/bin/python3 bench/cpu_at_pace.py "$PWD/build/bench/bench/bare_window" \
    "$PWD/build/bench/nimbrel"
