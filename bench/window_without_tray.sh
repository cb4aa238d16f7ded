#!/bin/bash
# Builds the optimised tree and measures how soon the window is on screen
# without a tray (bare X11, sway without a bar) and the icon with one
# (trayer, swaybar), black-box from exec (bench/window_without_tray.py).
#   bench/window_without_tray.sh [NIMBREL]
# NIMBREL: another build of the program to measure (an older one, say).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target nimbrel wayland-pointer >/dev/null
export NIMBREL_SOURCE_DIR=$PWD NIMBREL_WAYLAND_POINTER=$PWD/build/bench/tests/wayland-pointer
exec tests/support/sandbox -- /usr/bin/python3 bench/window_without_tray.py "${1:-$PWD/build/bench/nimbrel}"
