#!/bin/bash
# Builds the optimised tree and times a pass of 1,000 files from the
# client's last line to the file manager's emblems, against one GetStates
# question in the same run (bench/file_manager_pass.py).
#   bench/file_manager_pass.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel nimbrel-signin nimbrel-nautilus >/dev/null
export NIMBREL_BINARY="$PWD/build/bench/nimbrel" NIMBREL_SIGNIN_BINARY="$PWD/build/bench/nimbrel-signin"
export NIMBREL_SOURCE_DIR="$PWD" NIMBREL_BUILD_DIR="$PWD/build/bench"
exec tests/support/sandbox -- /usr/bin/python3 bench/file_manager_pass.py
