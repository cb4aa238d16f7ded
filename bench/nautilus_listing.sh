#!/bin/bash
# Builds the optimised tree and compares the CPU and wall time Nautilus
# spends opening a sync folder of 5,000 files with and without Nimbrel's
# extension (bench/nautilus_listing.py).
#   bench/nautilus_listing.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel nimbrel-signin nimbrel-nautilus nautilus_constant_emblem >/dev/null
export NIMBREL_BINARY="$PWD/build/bench/nimbrel" NIMBREL_SIGNIN_BINARY="$PWD/build/bench/nimbrel-signin"
export NIMBREL_SOURCE_DIR="$PWD" NIMBREL_BUILD_DIR="$PWD/build/bench"
exec tests/support/sandbox -- /usr/bin/python3 bench/nautilus_listing.py
