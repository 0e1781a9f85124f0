#!/usr/bin/env bash
# Rewrites the seed corpora of the fuzz targets (tests/data/<target>_corpus/, not their crashes/
# folders) with the code's own writers and builders: builds fuzz_seed_corpus in BUILD_DIR (build)
# and runs it. The map reader's corpus is written by its tests (WQ_UPDATE_MAP_CORPUS=1).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

dir=${BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja
cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target fuzz_seed_corpus
"$dir/fuzz/fuzz_seed_corpus" "$PWD"
