#!/usr/bin/env bash
# Installs what the project needs, then configures and builds every deliverable into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

stage "dependency install" bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
stage "configure" cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" ${WQ_CMAKE_ARGS:-}
stage "build" cmake --build "$BUILD_DIR" --parallel "$(nproc)"
