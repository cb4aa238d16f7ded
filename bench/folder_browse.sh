#!/bin/bash
# Builds the optimised tree and runs the file list's benchmarks at any depth
# (bench/folder_browse_bench.cpp), three runs each, on a private display.
#   bench/folder_browse.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target folder_browse_bench >/dev/null
exec tests/support/sandbox -- env GDK_GL=disable NO_AT_BRIDGE=1 /usr/bin/python3 "$PWD/bench/folder_browse.py" \
    "$PWD/build/bench/bench/folder_browse_bench"
