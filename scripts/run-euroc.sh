#!/usr/bin/env bash
# The host SLAM on a recorded EuRoC sequence:
#   scripts/run-euroc.sh [-j N] [EUROC_DIR] [wqslam-replay options]
# Installs the Debian packages, configures build/ as scripts/build.sh does, builds wqslam-replay and
# wq-euroc2rec only (with N jobs: -j N, -jN or JOBS=N; all cores by default), converts EUROC_DIR
# (default ../shared/data/euroc-micro beside the repository, the folder holding mav0) into
# build/euroc/<name>/ and replays it with its ground truth, printing the trajectory error, the time
# per frame and the ratio to real time. Every other option goes to wqslam-replay as it is; a
# --groundtruth or --trajectory given there replaces the script's own. Relative paths (EUROC_DIR,
# BUILD_DIR, the values of --groundtruth and --trajectory) are read from the caller's folder.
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
      sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    --groundtruth|--trajectory)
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
stage "dependency install" bash scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
stage "configure" cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" ${WQ_CMAKE_ARGS:-}
stage "build" cmake --build "$BUILD_DIR" --parallel "$jobs" --target wqslam-replay wq-euroc2rec

name=$(basename "$EUROC_DIR")
out="$BUILD_DIR/euroc/$name"
"$BUILD_DIR/tools/euroc2rec/wq-euroc2rec" "$EUROC_DIR" "$out"
mav0="$EUROC_DIR"
[ -d "$EUROC_DIR/mav0" ] && mav0="$EUROC_DIR/mav0"
# The script's own ground truth and trajectory, unless the options name theirs.
extra=()
trajectory=$out/trajectory.tum
given_trajectory=0
for ((k = 0; k < ${#args[@]}; ++k)); do
  if [ "${args[k]}" = --trajectory ] && [ $((k + 1)) -lt ${#args[@]} ]; then
    trajectory=${args[k + 1]}
    given_trajectory=1
  fi
done
[ $given_trajectory = 1 ] || extra+=(--trajectory "$trajectory")
if [ -f "$mav0/state_groundtruth_estimate0/data.csv" ] && [[ " ${args[*]} " != *" --groundtruth "* ]]; then
  extra+=(--groundtruth "$mav0/state_groundtruth_estimate0/data.csv")
fi
before=$(stat -c %.9Y "$trajectory" 2>/dev/null || echo none)
set +e
"$BUILD_DIR/examples/replay/wqslam-replay" "$out" "${extra[@]}" "${args[@]}"
rc=$?
set -e
after=$(stat -c %.9Y "$trajectory" 2>/dev/null || echo none)
if [ "$after" != none ] && [ "$after" != "$before" ]; then
  echo "run-euroc: trajectory in $trajectory (TUM: t tx ty tz qx qy qz qw)"
fi
exit $rc
