#!/bin/bash
# Builds the optimised tree and runs the heartbeat benchmark of a large list's
# fill (bench/list_fill_heartbeat_bench.cpp) on a private display.
#   bench/list_fill.sh [ENTRIES]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target list_fill_heartbeat_bench >/dev/null
exec tests/support/sandbox -- env GDK_GL=disable NO_AT_BRIDGE=1 "$PWD/build/bench/bench/list_fill_heartbeat_bench" "$@"
