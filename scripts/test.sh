#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test suite.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" ${WQ_CTEST_ARGS:-}
