#!/usr/bin/env bash
# The host SLAM on a recorded EuRoC sequence:
#   scripts/run-euroc.sh [EUROC_DIR] [wqslam-replay options]
# Installs the Debian packages, configures build/ as scripts/build.sh does, builds wqslam-replay and
# wq-euroc2rec only, converts EUROC_DIR (default ../shared/data/euroc-micro, the folder holding
# mav0) into build/euroc/<name>/ and replays it with its ground truth, printing the trajectory
# error, the time per frame and the ratio to real time. Exits with the program's code.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

EUROC_DIR=../shared/data/euroc-micro
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  EUROC_DIR=$1
  shift
fi
EUROC_DIR=${EUROC_DIR%/}
if [ ! -d "$EUROC_DIR" ]; then
  echo "run-euroc: no folder $EUROC_DIR" >&2
  exit 1
fi

stage "dependency install" bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
stage "configure" cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" ${WQ_CMAKE_ARGS:-}
stage "build" cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target wqslam-replay wq-euroc2rec

name=$(basename "$EUROC_DIR")
out="$BUILD_DIR/euroc/$name"
"$BUILD_DIR/tools/euroc2rec/wq-euroc2rec" "$EUROC_DIR" "$out"
mav0="$EUROC_DIR"
[ -d "$EUROC_DIR/mav0" ] && mav0="$EUROC_DIR/mav0"
truth=()
if [ -f "$mav0/state_groundtruth_estimate0/data.csv" ]; then
  truth=(--groundtruth "$mav0/state_groundtruth_estimate0/data.csv")
fi
set +e
"$BUILD_DIR/examples/replay/wqslam-replay" "$out" "${truth[@]}" --trajectory "$out/trajectory.tum" "$@"
rc=$?
set -e
echo "run-euroc: trajectory in $out/trajectory.tum (TUM: t tx ty tz qx qy qz qw)"
exit $rc
