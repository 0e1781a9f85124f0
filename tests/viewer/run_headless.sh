#!/usr/bin/env bash
# Runs one viewer test program headless: under its own Xvfb display (xvfb-run -a) with Qt's offscreen
# platform, in a fresh folder that serves as HOME, XDG config, data, cache and runtime folders and
# working directory, removed afterwards. Listing the tests of a GoogleTest program needs no display.
# Runs are serialised through a lock file as well as by CTest's resource lock viewer_gui, because a
# runner may start each test in a ctest process of its own, where that lock does not reach, and
# parallel xvfb-run -a calls race for display numbers.
# Usage: run_headless.sh <program> [arguments...]
set -uo pipefail

# WQ_VIEWER_QPA=xcb runs on the Xvfb display itself (windows as large as its 1600×1200 screen).
export QT_QPA_PLATFORM=${WQ_VIEWER_QPA:-offscreen}
for arg in "$@"; do
  if [[ $arg == --gtest_list_tests ]]; then
    exec "$@"
  fi
done

exec 9>"${TMPDIR:-/tmp}/wq-viewer-display.lock"
flock 9

dir=$(mktemp -d "${TMPDIR:-/tmp}/wq-viewer-test.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/work"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
export XDG_RUNTIME_DIR="$dir/runtime"
cd "$dir/work" || exit 1
# The display and the program get no descriptor above 2: neither this script's lock nor one a caller
# holds (flock(1) passes its lock on), so a display server left behind by a killed run holds none.
(
  for fd in /proc/self/fd/*; do
    n=${fd##*/}
    if ((n > 2)); then
      eval "exec $n>&-" 2>/dev/null
    fi
  done
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
)
