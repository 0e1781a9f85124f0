#!/usr/bin/env bash
# The host SLAM on a recorded EuRoC sequence:
#   scripts/run-euroc.sh [-j N] [EUROC_DIR] [wqslam-replay options]
# Installs the Debian packages these two programs need (scripts/install-deps.sh replay), configures
# build/ (a folder configured here first leaves out the viewer, the tests and the benchmarks, which
# need more packages: scripts/build.sh and scripts/test.sh turn them on), builds wqslam-replay and
# wq-euroc2rec only (with N jobs: -j N, -jN or JOBS=N; all cores by default), converts EUROC_DIR
# (default ../shared/data/euroc-micro beside the repository, the folder holding mav0) into
# build/euroc/<name>/ and replays it with its ground truth, printing the trajectory errors of the
# per-frame and the fusion filter's poses, the loops closed, the time per frame and the ratio to
# real time. Every other option goes to wqslam-replay as it is; a --groundtruth, --trajectory or
# --filter-trajectory given there replaces the script's own. Relative paths (EUROC_DIR, BUILD_DIR,
# the values of those three options) are read from the caller's folder.
# Exits with the program's code.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
from_caller() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$caller/$1" ;;
  esac
}

jobs=${JOBS:-$(nproc)}
EUROC_DIR=$root/../shared/data/euroc-micro
args=()
first=1
while [ $# -gt 0 ]; do
  case $1 in
    -j)
      [ $# -ge 2 ] || { echo "run-euroc: -j needs a number of jobs" >&2; exit 1; }
      jobs=$2
      shift 2
      continue
      ;;
    -j*)
      jobs=${1#-j}
      shift
      continue
      ;;
    -h|--help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    --groundtruth|--trajectory|--filter-trajectory)
      args+=("$1")
      if [ $# -ge 2 ]; then
        args+=("$(from_caller "$2")")
        shift
      fi
      ;;
    -*) args+=("$1") ;;
    *)
      if [ $first = 1 ]; then
        EUROC_DIR=$(from_caller "$1")
      else
        args+=("$1")
      fi
      ;;
  esac
  first=0
  shift
done
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "run-euroc: the number of jobs must be a whole number from 1 on, not \"$jobs\"" >&2
  exit 1
fi
EUROC_DIR=${EUROC_DIR%/}
if [ ! -d "$EUROC_DIR" ]; then
  echo "run-euroc: no folder $EUROC_DIR" >&2
  exit 1
fi
BUILD_DIR=$(from_caller "${BUILD_DIR:-$root/build}")

cd "$root"
source scripts/stage.sh
ccache_env
stage "dependency install" bash scripts/install-deps.sh replay
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# A folder already configured keeps what it builds (its packages were installed then).
parts=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || parts=(-DWQ_BUILD_VIEWER=OFF -DWQ_BUILD_TESTS=OFF -DWQ_BUILD_BENCHMARKS=OFF)
stage "configure" cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" "${parts[@]}" ${WQ_CMAKE_ARGS:-}
stage "build" cmake --build "$BUILD_DIR" --parallel "$jobs" --target wqslam-replay wq-euroc2rec

name=$(basename "$EUROC_DIR")
out="$BUILD_DIR/euroc/$name"
"$BUILD_DIR/tools/euroc2rec/wq-euroc2rec" "$EUROC_DIR" "$out"
mav0="$EUROC_DIR"
[ -d "$EUROC_DIR/mav0" ] && mav0="$EUROC_DIR/mav0"
# The script's own ground truth and trajectories, unless the options name theirs.
given() {
  local k
  for ((k = 0; k + 1 < ${#args[@]}; ++k)); do
    if [ "${args[k]}" = "$1" ]; then
      printf '%s\n' "${args[k + 1]}"
      return 0
    fi
  done
  return 1
}
extra=()
trajectory=$(given --trajectory) || { trajectory=$out/trajectory.tum; extra+=(--trajectory "$trajectory"); }
filter_trajectory=$(given --filter-trajectory) ||
  { filter_trajectory=$out/trajectory-filter.tum; extra+=(--filter-trajectory "$filter_trajectory"); }
if [ -f "$mav0/state_groundtruth_estimate0/data.csv" ] && ! given --groundtruth >/dev/null; then
  extra+=(--groundtruth "$mav0/state_groundtruth_estimate0/data.csv")
fi
mtime() { stat -c %.9Y "$1" 2>/dev/null || echo none; }
before=$(mtime "$trajectory")
filter_before=$(mtime "$filter_trajectory")
set +e
"$BUILD_DIR/examples/replay/wqslam-replay" "$out" "${extra[@]}" "${args[@]}"
rc=$?
set -e
# Named only when this run wrote it.
after=$(mtime "$trajectory")
if [ "$after" != none ] && [ "$after" != "$before" ]; then
  echo "run-euroc: trajectory in $trajectory (TUM: t tx ty tz qx qy qz qw)"
fi
after=$(mtime "$filter_trajectory")
if [ "$after" != none ] && [ "$after" != "$filter_before" ]; then
  echo "run-euroc: fusion filter trajectory in $filter_trajectory"
fi
echo "run-euroc: $out also holds the SDK's record folder: wqsdk-viewer --replay $out plays it"
exit $rc
