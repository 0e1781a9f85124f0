#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test suite, then rebuilds the
# SLAM tests under AddressSanitizer+UBSan and under ThreadSanitizer and runs them there.
# Exits non-zero when anything fails; a failing test stage does not stop the later passes, so one
# run reports every failure. WQ_SKIP_SANITIZERS=1 skips the sanitizer passes.
# Prints the wall time of every stage and, when ccache is present, its statistics for this run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

BUILD_DIR=${BUILD_DIR:-build}
export WQ_STAGE_LOG
WQ_STAGE_LOG=$(mktemp)
has_ccache=0
if command -v ccache >/dev/null 2>&1; then
  has_ccache=1
  # This run's own counters, apart from the cache's lifetime statistics.
  export CCACHE_STATSLOG
  CCACHE_STATSLOG=$(mktemp)
fi
finish() {
  local rc=$?
  stage_summary
  if [ $has_ccache = 1 ]; then
    echo "== ccache, this run:"
    ccache --show-log-stats -v || true
    echo "== ccache -s:"
    ccache -s || true
    rm -f "$CCACHE_STATSLOG"
  fi
  rm -f "$WQ_STAGE_LOG"
  exit $rc
}
trap finish EXIT

failed=0
bash scripts/build.sh
stage "tests" ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" ${WQ_CTEST_ARGS:-} || failed=1

launcher=()
if [ $has_ccache = 1 ]; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# sanitizer_build <dir> <sanitizers> <test targets...>: rebuilds the given test executables with the
# sanitizers. -O1 with line tables keeps the reports readable and the instrumented build short.
sanitizer_build() {
  local dir=$1 sanitizers=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" -DWQ_SANITIZE="$sanitizers" -DWQ_BUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  cmake --build "$dir" --parallel "$(nproc)" --target "$@"
}

# sanitizer_pass <label> <dir> <sanitizers> <ctest regex> <test targets...>: the build, then the
# selected tests there.
sanitizer_pass() {
  local label=$1 dir=$2 sanitizers=$3 regex=$4
  shift 4
  stage "$label build" sanitizer_build "$dir" "$sanitizers" "$@"
  stage "$label tests" ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" -R "$regex" || failed=1
}

# One line per test program: the CTest regex of what runs under the sanitizer, then the target.
# ASan+UBSan (memory): images sharing their pixels, frame records, buffers and files of the SLAM
# core; the configuration presets that read replay folders; the camera models' sequence spans; the
# SDK's YUV conversion of odd sizes and short buffers; corner detection and smoothing on every image
# and area size; the HID calibration images read from a device; the UVC channel's frames and blocks
# of every length; the SLAM input layer's queues, lidar copies and descriptors; the VSC channel's
# payloads, device map reception, speaker packets and its ToF calibration import over truncated and
# corrupted blobs (the VSC library adds UBSan's float-cast check).
asan_tests=(
  '^slam\.'                                     test_slam
  '^slam_config\.'                              test_slam_config
  '^cameras_seq\.'                              test_cameras_seq
  '^sdk_image\.'                                test_sdk_image
  # The SDK's device registry: bring-up, 100 plug cycles ending with the registry teardown
  # (leak-checked), wrapped and virtual devices, the production tools' flash transfers, and the
  # queries' NaN, infinite and huge time-outs (with the float-cast check).
  '^sdk_registry\.'                             test_sdk_registry
  # The fisheye calibration: flash blocks, resolution-list replies and calibration files.
  '^sdk_fisheye\.'                              test_sdk_fisheye
  # The fisheye streams: stereo packets to records (device times at the limits of the type), the
  # object destroyed while frames flow.
  '^sdk_fisheye_stream\.'                       test_sdk_fisheye_stream
  # The colour and eye-tracking streams released by the device object while frames flow.
  '^sdk_camera\.CameraStreamsLifetime\.'        test_sdk_camera
  # Warping images: the colour path's vector loads and stores at the ends of exact-size buffers.
  '^sdk_warp\.'                                 test_sdk_warp
  '^features\.'                                 test_features
  '^hid\.(Flash|Calibration|IsValidRotation)'   test_hid
  '^uvc\.'                                      test_uvc
  '^input\.'                                    test_input
  '^geometry\.'                                 test_geometry
  '^preintegration\.'                           test_preintegration
  '^map\.'                                      test_map
  '^map_corpus_replay$'                         map_corpus_replay
  # The fuzz targets' corpus replays: seeds and saved findings through each parser entry.
  '^imu_calib_file_corpus_replay$'              imu_calib_file_corpus_replay
  '^fisheye_calib_file_corpus_replay$'          fisheye_calib_file_corpus_replay
  '^device_description_corpus_replay$'          device_description_corpus_replay
  '^cnn_descriptor_corpus_replay$'              cnn_descriptor_corpus_replay
  '^cnn_results_corpus_replay$'                 cnn_results_corpus_replay
  '^vsc_demux_corpus_replay$'                   vsc_demux_corpus_replay
  '^tof_calibration_corpus_replay$'             tof_calibration_corpus_replay
  '^hid_reports_corpus_replay$'                 hid_reports_corpus_replay
  '^hid_static_config_corpus_replay$'           hid_static_config_corpus_replay
  '^edge_text_files_corpus_replay$'             edge_text_files_corpus_replay
  '^uvc_frames_corpus_replay$'                  uvc_frames_corpus_replay
  '^slam_calibration_corpus_replay$'            slam_calibration_corpus_replay
  '^yuv_frames_corpus_replay$'                  yuv_frames_corpus_replay
  '^algo\.'                                     test_algo
  '^vsc\.'                                      test_vsc
  '^localisation\.'                             test_localisation
  '^ba\.'                                       test_ba
  # The inertial layer: initialisation windows, IMU and odometry propagation, the bias smoother's
  # windows and its solves, the EuRoC and synthetic readers.
  '^inertial\.'                                 test_inertial
)
# TSan (threads): workers, statistics, logger and CSV writers of the SLAM core; the HID channel's
# exchange lock and reader thread; USB callback registration against a plug storm; the SDK's
# callback registries and logger set-up; the SDK's device objects (first-call objects, HID
# exchanges from many threads); the UVC frame thread against its control thread and its
# own callbacks; the input scheduler's producers against the SLAM thread; the edge channel's
# queries against detach and attach; VSC callback registration from several threads while payloads
# flow; two VSC engines processing raw ToF frames at once while their set-up changes; the IMU
# stream's registrations against its sample flow.
tsan_tests=(
  '^slam_threads\.'                             test_slam_threads
  '^sdk_threads\.'                              test_sdk_threads
  '^sdk_devices\.'                              test_sdk_devices
  # The SDK's device registry in a plug storm against a querying control thread.
  '^sdk_registry\.RegistryTest\.PlugStorm'      test_sdk_registry
  '^sdk_imu\.'                                  test_sdk_imu
  # The fisheye calibration lock: snapshots while the calibration and the resolution change.
  '^sdk_fisheye\.'                              test_sdk_fisheye
  # The fisheye streams' registrations against the frame flow.
  '^sdk_fisheye_stream\.FisheyeStreamThreads\.' test_sdk_fisheye_stream
  # The colour stream's first and last callbacks racing with the frame flow.
  '^sdk_camera\.ColorCameraThreads\.'           test_sdk_camera
  '^hid\.'                                      test_hid
  '^usb\..*(Concurren|PlugStorm)'               test_usb
  '^uvc\.UvcFixture'                            test_uvc
  '^input_threads\.'                            test_input_threads
  '^edge\.EdgeConcurrency\.'                    test_edge
  '^features_threads\.'                         test_features_threads
  '^map\.(MapVersion\.Identifiers|SolutionLifecycle)' test_map
  '^algo\.(ResultLocTiming|MutexedLocalBase)\.' test_algo
  '^vsc\.VscFixture'                            test_vsc
  '^vsc\.VscCallbackThreads'                    test_vsc
  '^vsc\.TofStream\.'                           test_vsc
  '^ba\.OptimiseIncremental\.Readers'           test_ba
  # Two inertial pose-refinement windows on two threads: the shared timing statistics and files.
  '^localisation\.InertialPoseRefinementThreads\.' test_localisation
)

# run_pass <label> <dir> <sanitizers> <regex target ...>
run_pass() {
  local label=$1 dir=$2 sanitizers=$3 regex="" targets=()
  shift 3
  while [ $# -gt 0 ]; do
    regex="${regex:+$regex|}$1"
    targets+=("$2")
    shift 2
  done
  # A program listed twice (two regexes) is built once.
  mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
  sanitizer_pass "$label" "$dir" "$sanitizers" "$regex" "${targets[@]}"
}

if [ "${WQ_SKIP_SANITIZERS:-0}" != "1" ]; then
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    run_pass "ASan+UBSan" "${ASAN_DIR:-build-asan}" address,undefined "${asan_tests[@]}"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_pass "TSan" "${TSAN_DIR:-build-tsan}" thread "${tsan_tests[@]}"
fi
exit $failed
