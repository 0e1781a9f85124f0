#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test suite, then rebuilds the
# SLAM tests under AddressSanitizer+UBSan and under ThreadSanitizer and runs them there.
# Exits non-zero when anything fails. WQ_SKIP_SANITIZERS=1 skips the sanitizer passes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" ${WQ_CTEST_ARGS:-}

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# sanitizer_pass <dir> <sanitizers> <ctest regex> <test targets...>: rebuilds the given test
# executables with the sanitizers and runs the selected tests there. -O1 with line tables keeps the
# reports readable and the instrumented build short.
sanitizer_pass() {
  local dir=$1 sanitizers=$2 regex=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" -DWQ_SANITIZE="$sanitizers" -DWQ_BUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  cmake --build "$dir" --parallel "$(nproc)" --target "$@"
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" -R "$regex"
}

if [ "${WQ_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Memory: images sharing their pixels, frame records, buffers and files of the SLAM core; the
  # configuration presets that read replay folders; the camera models' sequence spans; the SDK's
  # YUV conversion of odd sizes and short buffers; corner detection and smoothing on every image
  # and area size.
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    sanitizer_pass "${ASAN_DIR:-build-asan}" address,undefined \
      '^(slam|slam_config|cameras_seq|sdk_image|features)\.' test_slam test_slam_config test_cameras_seq test_sdk_image \
      test_features
  # Threads: workers, statistics, logger and CSV writers of the SLAM core; the HID channel's
  # exchange lock and reader thread; USB callback registration against a plug storm; the SDK's
  # callback registries and logger set-up.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    sanitizer_pass "${TSAN_DIR:-build-tsan}" thread \
      '^(slam_threads|sdk_threads|hid)\.|^usb\..*(Concurren|PlugStorm)' \
      test_slam_threads test_sdk_threads test_hid test_usb
  # The SLAM input layer: queues, lidar copies and descriptors under ASan+UBSan; the scheduler's
  # producers against the SLAM thread and the process-wide buffers under TSan.
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    sanitizer_pass "${ASAN_DIR:-build-asan}" address,undefined '^input\.' test_input
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    sanitizer_pass "${TSAN_DIR:-build-tsan}" thread '^input_threads\.' test_input_threads
  # Detection: one worker per camera against the calling thread, the descriptor base cache.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    sanitizer_pass "${TSAN_DIR:-build-tsan}" thread '^features_threads\.' test_features_threads
fi
