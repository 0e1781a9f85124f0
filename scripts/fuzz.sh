#!/usr/bin/env bash
# Builds the map reader fuzzer with clang (libFuzzer, ASan, UBSan; the SLAM library instrumented
# too) in its own build folder and runs it on a working copy of the seed corpus with the map
# dictionary. Arguments go to libFuzzer, e.g.:
#   scripts/fuzz.sh -runs=1000000 -rss_limit_mb=1024 -max_len=65536
# Findings land in <build>/fuzz-findings/; once fixed, copy them to tests/data/map_corpus/crashes/.
# FUZZ_DIR (build-fuzz) and FUZZ_JOBS (2) set the folder and the build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

dir=${FUZZ_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DWQ_FUZZ=ON -DWQ_BUILD_TESTS=OFF -DWQ_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target map_reader_fuzzer

corpus="$dir/map_corpus"
mkdir -p "$corpus" "$dir/fuzz-findings"
find tests/data/map_corpus -type f ! -name '*.md' -exec cp -n {} "$corpus/" \;
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1 print_stacktrace=1}" \
  "$dir/fuzz/map_reader_fuzzer" -dict=fuzz/map_reader.dict -artifact_prefix="$dir/fuzz-findings/" -print_final_stats=1 \
  "$@" "$corpus"
