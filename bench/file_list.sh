#!/bin/bash
# Builds the optimised tree and times the main window over sync folders of
# 1,000 and 10,000 entries next to a bare gtkmm window with as many plain rows,
# in one run, on a private Xvfb display with a temporary HOME.
#   bench/file_list.sh [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target file_list_bench >/dev/null
exec tests/support/sandbox -- build/bench/bench/file_list_bench "$@"
