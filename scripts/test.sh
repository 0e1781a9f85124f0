#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test suite, then rebuilds the
# SLAM tests under ThreadSanitizer and runs the concurrency tests there.
# Exits non-zero when anything fails. WQ_SKIP_TSAN=1 skips the ThreadSanitizer pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" ${WQ_CTEST_ARGS:-}

if [ "${WQ_SKIP_TSAN:-0}" != "1" ]; then
  TSAN_DIR=${TSAN_DIR:-build-tsan}
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$TSAN_DIR" -G Ninja "${launcher[@]}" -DWQ_SANITIZE=thread -DWQ_BUILD_BENCHMARKS=OFF
  cmake --build "$TSAN_DIR" --parallel "$(nproc)" --target test_slam
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$TSAN_DIR" --output-on-failure --parallel "$(nproc)" \
          -R '^slam\..*(Concurren|Thread|Worker|Async)'
fi
