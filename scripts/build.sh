#!/usr/bin/env bash
# Installs what the deliverables need (scripts/install-deps.sh deliverables), then configures and
# builds every deliverable into build/: the libraries, the viewer and the tools.
#   scripts/build.sh                the deliverables; a build folder configured here first gets no
#                                   tests or benchmarks (their packages are the tests' set)
#   scripts/build.sh --with-tests   the tests' set installed, and the test programs built too
#                                   (scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

with_tests=0
for arg in "$@"; do
  case $arg in
    --with-tests) with_tests=1 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build.sh: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
  esac
done

BUILD_DIR=${BUILD_DIR:-build}
options=(-DWQ_BUILD_VIEWER=ON)
if [ $with_tests = 1 ]; then
  stage "dependency install" bash scripts/install-deps.sh tests
  options+=(-DWQ_BUILD_TESTS=ON)
else
  stage "dependency install" bash scripts/install-deps.sh deliverables
  # A folder already configured keeps its tests and benchmarks (their packages were installed then).
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || options+=(-DWQ_BUILD_TESTS=OFF -DWQ_BUILD_BENCHMARKS=OFF)
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
stage "configure" cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" "${options[@]}" ${WQ_CMAKE_ARGS:-}
stage "build" cmake --build "$BUILD_DIR" --parallel "$(nproc)"
