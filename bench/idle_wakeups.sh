#!/bin/bash
# Builds the optimised tree and counts the context switches of every thread
# of Nimbrel over 60 s while nothing happens (signed in, its icon in a
# StatusNotifierItem tray, the window hidden, the client's monitor quiet),
# against the bare window idle, black-box, on a private display with a
# temporary HOME (bench/idle_wakeups.py).
#   bench/idle_wakeups.sh
# NIMBREL_BENCH_RUNS=3 and NIMBREL_BENCH_WINDOW_S=60 choose what is run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel bare_window >/dev/null
exec tests/support/sandbox -- /usr/bin/python3 bench/idle_wakeups.py "$PWD/build/bench/bench/bare_window" \
    "$PWD/build/bench/nimbrel"
