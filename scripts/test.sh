#!/usr/bin/env bash
# Installs what the tests need (scripts/install-deps.sh tests), builds everything and runs every test
# suite, then rebuilds the test programs of the areas that read outside input or run threads under
# AddressSanitizer+UBSan and under ThreadSanitizer and runs them there (the pure numeric areas only
# through the fuzz corpus replays and the small selection named below).
#   scripts/test.sh          the CI run
#   scripts/test.sh --full   every test area under both sanitizers, every unit instrumented
# Exits non-zero when anything fails; a failing test stage does not stop the later passes, so one
# run reports every failure. WQ_SKIP_SANITIZERS=1 skips the sanitizer passes.
# Tests run in batches (scripts/run_tests.py): each GoogleTest program once per shard with the
# exact list of its selected cases (a suite's cases in one shard), the other CTest tests one by one,
# the longest expected first; a failed job's log is printed.
# Prints the wall time of every stage and, when ccache is present, its statistics for this run;
# the failed stages and what each failed test job said come once more at the very end.
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
for arg in "$@"; do
  case $arg in
    --full) full=1 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
  esac
done
source scripts/stage.sh
ccache_env

BUILD_DIR=${BUILD_DIR:-build}
export WQ_STAGE_LOG WQ_FAILURE_DIGEST
WQ_STAGE_LOG=$(mktemp)
# What each failed test job said, printed again as the job's last lines (a CI log may keep only
# its end).
WQ_FAILURE_DIGEST=$(mktemp)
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
  if [ -s "$WQ_FAILURE_DIGEST" ]; then
    echo "== failed test jobs (their logs are printed in full above)"
    cat "$WQ_FAILURE_DIGEST"
  fi
  if grep -q FAILED "$WQ_STAGE_LOG" 2>/dev/null; then
    echo "== failed stages"
    stage_summary | grep FAILED
  fi
  rm -f "$WQ_STAGE_LOG" "$WQ_FAILURE_DIGEST"
  exit $rc
}
trap finish EXIT

failed=0
jobs=$(nproc)

launcher=()
if [ $has_ccache = 1 ]; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# sanitizer_build <dir> <sanitizers> [targets...]: rebuilds the given test programs (everything
# without targets) with the sanitizers, configured as the plain build (WQ_CMAKE_ARGS, the build
# type's flags): the instrumented units add -O1 -g1 (readable reports, a shorter build), the
# uninstrumented solver instances compile exactly as in the plain build and come from its compiler
# cache (WQ_SANITIZE_SCOPE in the top-level CMakeLists.txt; with --full every unit gets every
# sanitizer). UBSan's vptr and null checks are left out (WQ_SANITIZE_SKIP, default "vptr,null";
# empty keeps them): ASan reports a null dereference itself, and the two checks take a quarter of
# an instrumented compile.
sanitizer_build() {
  local dir=$1 sanitizers=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" ${WQ_CMAKE_ARGS:-} -DWQ_SANITIZE="$sanitizers" \
    -DWQ_BUILD_BENCHMARKS=OFF -DWQ_SANITIZE_SKIP="${WQ_SANITIZE_SKIP-vptr,null}" \
    -UCMAKE_CXX_FLAGS_RELWITHDEBINFO -UCMAKE_C_FLAGS_RELWITHDEBINFO -DWQ_SANITIZE_ALL=$([ $full = 1 ] && echo ON || echo OFF)
  if [ $# -gt 0 ]; then
    cmake --build "$dir" --parallel "$jobs" --target "$@"
  else
    cmake --build "$dir" --parallel "$jobs"
  fi
}

# sanitizer_pass <label> <dir> <sanitizers> <regex target ...>: the build of the listed programs,
# then the tests the regexes select there. With --full: every program and every test.
sanitizer_pass() {
  local label=$1 dir=$2 sanitizers=$3 regexes=() targets=()
  shift 3
  while [ $# -gt 0 ]; do
    regexes+=("$1")
    targets+=("$2")
    shift 2
  done
  if [ $full = 1 ]; then
    regexes=('.')
    targets=()
  else
    # A program listed twice (two regexes) is built once.
    mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
  fi
  stage "$label build" sanitizer_build "$dir" "$sanitizers" "${targets[@]}" || { failed=1; return; }
  stage "$label tests" python3 scripts/run_tests.py --build "$dir" --label "$label" --jobs "$jobs" \
    "${regexes[@]}" || failed=1
}

# One line per selection: the regex over CTest names (<area>.<Suite>.<Test>) of what runs under the
# sanitizer, then the test program that holds it.
# ASan+UBSan (memory). Whole areas: those that read outside input or own threads and buffers.
asan_tests=(
  # The transports: USB discovery, the HID channel with its calibration images read from a device,
  # the UVC channel's frames and blocks of every length, the edge channel's text files, the VSC
  # channel's payloads, device map reception, speaker packets and its ToF calibration import over
  # truncated and corrupted blobs (the VSC library adds UBSan's float-cast check).
  '^usb\.'                                      test_usb
  '^hid\.'                                      test_hid
  '^uvc\.'                                      test_uvc
  '^edge\.'                                     test_edge
  '^vsc\.'                                      test_vsc
  # The legacy Lyapunov filters: their rings, maps and replays over late, lost and pruned inputs.
  '^legacy_filters\.'                           test_legacy_filters
  # The SDK's YUV conversion of odd sizes and short buffers.
  '^sdk_image\.'                                test_sdk_image
  # The SDK's device registry: bring-up, 100 plug cycles ending with the registry teardown
  # (leak-checked), wrapped and virtual devices, the production tools' flash transfers, and the
  # queries' NaN, infinite and huge time-outs (with the float-cast check).
  '^sdk_registry\.'                             test_sdk_registry
  # The device object on emulated devices and the IMU stream's samples.
  '^sdk_devices\.'                              test_sdk_devices
  '^sdk_imu\.'                                  test_sdk_imu
  # The orientation stream and the HID sensor streams: the filter's calibration files (refused,
  # malformed, unusable points), device records of every length, the EuRoC IMU as reports.
  '^sdk_orientation\.'                          test_sdk_orientation
  # The small Kalman filters (dynamic sizes, checked measurement sizes).
  '^kalman\.'                                   test_kalman
  # The IMU smoothers: their rings searched by bisection, windows at the edges, empty buffers.
  '^smoothers\.'                                test_smoothers
  # The fisheye calibration: flash blocks, resolution-list replies and calibration files.
  '^sdk_fisheye\.'                              test_sdk_fisheye
  # The fisheye streams: stereo packets to records (device times at the limits of the type), the
  # object destroyed while frames flow.
  '^sdk_fisheye_stream\.'                       test_sdk_fisheye_stream
  # Image points lifted from ToF depth images of every type and of short lengths, 3-D boxes and
  # the pixel lookup's clouds.
  '^sdk_lifting\.'                              test_sdk_lifting
  # The colour and eye-tracking streams released by the device object while frames flow.
  '^sdk_camera_memory_pass\.CameraStreamsLifetime\.' test_sdk_camera_memory_pass
  # The ToF stream: frames of every kind and length to records, clouds and RGB-D images over short
  # buffers, and the stream released while its pairing worker runs.
  '^sdk_tof\.'                                  test_sdk_tof
  # The accessories: the controller stream destroyed while its reports flow, the display's
  # calibration in flash and in files, the external pose stream's queues and log file (the
  # controller tracker fed from that stream runs in the plain pass; the tracker's own moving runs
  # are instrumented in the controller area). This selection also keeps the area in the plain pass.
  '^sdk_accessories\.(?!LedControllerOnHandleImu\.)' test_sdk_accessories
  # Controller tracking: blob labelling over random images, crops of rendered images, the tracker's
  # inputs, the pose filter's rings and bounded chain, the calibration sample store.
  '^controller\.'                              test_controller
  # Warping images: the colour path's vector loads and stores at the ends of exact-size buffers.
  '^sdk_warp\.'                                 test_sdk_warp
  # The SLAM input loader: keypoint sets, ToF frames and edge-localisation buffers from devices,
  # loaders destroyed while items flow.
  '^sdk_slam_memory_pass\.(LoaderOnVirtualDevice|LoaderOnUsbDevice|EdgeLocLoader|LoaderThreads)\.' test_sdk_slam_memory_pass
  # The edge plane workers: depth images of every kind and byte count made float frames, point
  # records of unequal lists, the rings overwritten.
  '^sdk_slam_memory_pass\.(EdgePlaneTofFrames|EdgePlaneWorkers)\.' test_sdk_slam_memory_pass
  # The map file and model; the SLAM core's images sharing their pixels, frame records, buffers,
  # workers and files; the configuration presets that read replay folders; the SLAM input layer's
  # queues, lidar copies and descriptors (the end-to-end maps of the recorded and synthetic
  # sequences run in the plain pass only).
  '^map\.'                                      test_map
  '^slam\.(?!EndToEndEuroc\.|EndToEndSynthetic\.)' test_slam
  '^slam_config\.'                              test_slam_config
  '^input\.'                                    test_input
  # The fuzz targets' corpus replays: seeds and saved findings through each parser entry.
  '^map_corpus_replay$'                         map_corpus_replay
  '^imu_calib_file_corpus_replay$'              imu_calib_file_corpus_replay
  '^fisheye_calib_file_corpus_replay$'          fisheye_calib_file_corpus_replay
  '^display_calib_file_corpus_replay$'          display_calib_file_corpus_replay
  '^device_description_corpus_replay$'          device_description_corpus_replay
  '^cnn_descriptor_corpus_replay$'              cnn_descriptor_corpus_replay
  '^cnn_results_corpus_replay$'                 cnn_results_corpus_replay
  '^replay_recording_corpus_replay$'            replay_recording_corpus_replay
  '^euroc2rec_corpus_replay$'                   euroc2rec_corpus_replay
  '^euroc_csv_corpus_replay$'                   euroc_csv_corpus_replay
  '^euroc_yaml_corpus_replay$'                  euroc_yaml_corpus_replay
  '^groundtruth_corpus_replay$'                 groundtruth_corpus_replay
  '^vsc_demux_corpus_replay$'                   vsc_demux_corpus_replay
  '^tof_calibration_corpus_replay$'             tof_calibration_corpus_replay
  '^hid_reports_corpus_replay$'                 hid_reports_corpus_replay
  '^hid_static_config_corpus_replay$'           hid_static_config_corpus_replay
  '^edge_text_files_corpus_replay$'             edge_text_files_corpus_replay
  '^uvc_frames_corpus_replay$'                  uvc_frames_corpus_replay
  '^slam_calibration_corpus_replay$'            slam_calibration_corpus_replay
  '^yuv_frames_corpus_replay$'                  yuv_frames_corpus_replay
  '^hid_calibration_corpus_replay$'             hid_calibration_corpus_replay
  '^version_texts_corpus_replay$'               version_texts_corpus_replay
  '^vsc_map_exchange_corpus_replay$'            vsc_map_exchange_corpus_replay
  '^tag_images_corpus_replay$'                  tag_images_corpus_replay
  # The tag detectors on images of every size (the unusable ones refused before the library) and
  # the detector of an unsupported family, which has no library objects.
  '^tags\.TagDetector\.'                        test_tags
  '^slam_files_corpus_replay$'                  slam_files_corpus_replay
  '^camera_model_lists_corpus_replay$'          camera_model_lists_corpus_replay
  '^dynamic_calibration_corpus_replay$'         dynamic_calibration_corpus_replay
  '^slam_inputs_corpus_replay$'                 slam_inputs_corpus_replay
  '^imu3dof_calibration_corpus_replay$'         imu3dof_calibration_corpus_replay
  '^imu3dof_pose_calibration_corpus_replay$'    imu3dof_pose_calibration_corpus_replay
  '^orientation_calibration_corpus_replay$'     orientation_calibration_corpus_replay
  '^hid_sensor_records_corpus_replay$'          hid_sensor_records_corpus_replay
  '^tof_frames_corpus_replay$'                  tof_frames_corpus_replay
  '^viewer_frames_corpus_replay$'               viewer_frames_corpus_replay
  '^viewer_streams_corpus_replay$'              viewer_streams_corpus_replay
  '^edge_exchange_corpus_replay$'               edge_exchange_corpus_replay
  '^record_files_corpus_replay$'                record_files_corpus_replay
  '^lens_shading_corpus_replay$'                lens_shading_corpus_replay
  '^tof_tangent_planes_corpus_replay$'          tof_tangent_planes_corpus_replay
  '^tof_planes_corpus_replay$'                  tof_planes_corpus_replay
  # Plane detection on ToF frames of refused sizes and types, meshes with bad indices, the public
  # plane manager's refusals.
  '^planes\.(TofDepthToPoints|TofPlanes|PlanesManager|PlaneManagerApi)\.' test_planes
  # The surface stages' images: unwarping, conversions and the lens-shading gain file.
  '^surface_base\.'                             test_surface_base
  '^model3d_files_corpus_replay$'               model3d_files_corpus_replay
  # The viewer's image path: frames of every format one byte short of their size, broken JPEGs,
  # the colour tables, and video recording switched on and off while frames arrive.
  '^viewer_memory_pass\.(ImagePainter|ImageData|AbstractData|AbstractImageData|ColourTables)\.' test_viewer_memory_pass
  # The fisheye and IMU models: frame sets of any image count and size, keypoints that no int
  # holds, callbacks still running after their model went.
  '^viewer_memory_pass\.(StereoData|StereoFixture|FisheyeData|CalibrationJson|ImuData)\.' test_viewer_memory_pass
  # The viewer's colour, ToF and SGBM models: device frames one byte short of their payload, the
  # RGB-D records, hole filling and colouring at the frame edges.
  '^viewer_memory_pass\.(RgbModel|RgbdData|TofModel|TofIrData|SgbmModel|SgbmData|SgbmProcessing|TofProcessing)\.' test_viewer_memory_pass
  # The recording files cut and flipped at every byte, their conversions, and the player's replay
  # threads stopped and destroyed mid-replay (the EuRoC replay into SLAM in the plain pass only).
  '^replay\.(?!PlayerEuroc\.)'                 test_replay
  # The map objects: cube and board indices, anchors with stale point ids, their records.
  '^map_objects\.'                              test_map_objects
  '^map_objects\.'                              test_map_objects_ids
  # The map objects' factor builders: stale history ids, tag observations of unknown keyframes or
  # camera counts, keyframe records with bad ranges and point links.
  '^objects_ba\.(ChessboardFactorBuilder|TagBuilder|OptLkMap)\.' test_objects_ba
  # The 3-D model's files: malformed STL and text meshes refused with the model unchanged.
  '^model3d\.'                                  test_model3d
  # The hand fit over ToF frames of refused sizes and keypoints beyond the model, the residuals'
  # image edges and the public fusion (the thirty-hand accuracy and Ceres runs in the plain pass only).
  '^hand\.(?!HandFit\.)'                       test_hand
  # The SLAM main loop: its dispatcher, handlers, frame records, reboots and the ToF plane worker.
  '^loop\.'                                     test_loop
  # The rig recalibration from matches: the match store's residuals and their depths (150,000
  # correspondences among them), the extrinsic and focal refinements, the stereo online
  # calibration (the EuRoC recoveries and the Ceres cross-checks in the plain pass only), and the
  # fuzz target's corpus replay over its match lists.
  '^recalibration\.(?!(CalibExtrinsic5DofEuroc|RefineIntrinsicEuroc|CeresRectification|CeresFocalRefinement)\.)' test_recalibration
  '^recalibration_matches_corpus_replay$'       recalibration_matches_corpus_replay
  # The online calibration's blocks, functors, costs, Schur step, residual builder and failure
  # paths, whose blocks point into the map (the recoveries on maps and sequences in the plain pass
  # only).
  '^online_calibration\.OnlineCalibration(Blocks|Residual|Cost|NormalEquations|Builder)\.|^online_calibration\.OnlineCalibrationSolve\.(EmptyMap|NoAccepted|OneCamera|CameraWithout|SingularPoint)' test_online_calibration
  # The session inputs: conversions of device records and calibration lists, the loader's checks
  # and replay, the recorder's files; holders and the loader against producer threads.
  '^slam_api\.'                                 test_slam_api
  '^slam_api_threads\.'                         test_slam_api_threads
  # The session: environment and configuration image, start/stop cycles with the SLAM thread, the
  # handlers on hand-built results, the EuRoC replay through the host detector and front end, and
  # the mixed-mode device records with random counts and ranges.
  '^session\.'                                 test_session
  # The readers of recorded files: the EuRoC and synthetic sequences, the EuRoC replay's
  # recording reader over recordings cut at every byte and corrupt counts, the converter's CSV
  # reader over refused rows, and the replay's command line.
  '^inertial_readers\.'                         test_inertial_readers
  '^euroc\.(Ate|TumTrajectory|RecordingDevice|EurocCsv|ReplayOptions)\.' test_euroc
  # The pure numeric areas (camera models, solver, geometry, features, localisation, loop closure,
  # bundle adjustment, pre-integration, fusion filters, mapping and the front ends) run here only
  # through the corpus replays of their files and this selection of what walks images and spans by
  # index; everything else of theirs runs here with --full (their own thread tests run under TSan).
  # Corner detection, smoothing, binning and descriptors on every image and area size.
  '^features_images\.'                           test_features_images
  # The camera models' sequence spans.
  '^cameras_seq\.'                              test_cameras_seq
  # The surface geometry's images, label and arrival images walked by index, and paths traced
  # to the image edge; the multiview depth on small rendered keyframes (its accuracy runs on the
  # rendered room, the synthetic sequence and the excerpt in the plain pass only).
  '^surface\.(?!(MultiviewTangentPlanes|MultiScaleStereo)\.(RenderedRoom|SyntheticSequence|EurocExcerpt))' test_surface
  # Depth into volume: ToF frames of every size and type refused before a read, grid keys off the
  # grid, sample windows clamped to the keyframe image, mesh indices checked (the grid on 60
  # rendered frames runs in the plain pass only).
  '^surface_volume\.(?!VolumeOnRenderedFrames\.)' test_surface_volume
  # The ToF road: residuals projected into tangent-plane images, keyframe records shared with the
  # map, point-cloud arrays published per keyframe.
  '^surface_tof\.'                              test_surface_tof
  # Incremental meshing: block meshes from hand-built grids, empty blocks published with zero counts
  # (the room's 300 rendered VGA frames against Open3D and the large room's rays, cast through every
  # pixel, run in the plain pass only: instrumented, the large room takes six minutes).
  '^surface_mesh\.(?!IncrementalMeshingOn(RenderedRoom|NoiseFreeRoom|LargeRoom)\.)' test_surface_mesh
  # Planes from the mesh and instant meshing: meshes with faces past their vertex and normal lists,
  # weld and seed grids, junctions of hand-made label images walked by index, Delaunay faces whose
  # corner indices are checked, the caller's point list restored when an allocation fails (the
  # rendered room's planes in the plain pass only).
  '^surface_planes\.(?!PlaneSegmentationOnRenderedRoom\.)' test_surface_planes
  # Multiview keyframes: input ranges, frame counts and sizes checked against the rig before any
  # read (the rendered room and the host session on the synthetic sequence in the plain pass only).
  '^surface_multiview\.(?!(MultiviewOnRenderedRoom|MultiviewHostSession)\.)' test_surface_multiview
  # The viewer's SLAM models: poses from the fake stream's thread while the model is destroyed,
  # map saves and loads completed from another thread, maps and planes handed to the GUI thread,
  # point clouds filled on a producer thread.
  '^viewer_memory_pass\.(SlamDataTeardown|SlamDataMapTest|MapDataTest|PlanesDataTest)\.|^viewer_memory_pass\.GeometryTest/[0-9]+\.UpdateFromAProducer' test_viewer_memory_pass
)
# TSan (threads): workers, statistics, logger and CSV writers of the SLAM core; the HID channel's
# exchange lock and reader thread; USB discovery with its callback registration against a plug
# storm; the SDK's
# callback registries and logger set-up; the SDK's device objects (first-call objects, HID
# exchanges from many threads); the UVC frame thread against its control thread and its
# own callbacks; the input scheduler's producers against the SLAM thread; the edge channel with its
# queries against detach and attach; VSC callback registration from several threads while payloads
# flow; two VSC engines processing raw ToF frames at once while their set-up changes; the IMU
# stream's registrations against its sample flow.
tsan_tests=(
  '^slam_threads\.'                             test_slam_threads
  # One public plane manager shared by a stereo, a ToF and a reader thread; two stereo plane
  # detectors on two threads drawing plane identifiers.
  '^planes\.(PlaneManagerApi\.OneManagerShared|StereoPlanes\.TwoDetectorsOnTwoThreads)' test_planes
  # The surface stages' work queue: start/stop cycles against producers, stops during a call.
  '^surface_base_threads\.'                     test_surface_base_threads
  # The reconstruction object: switch cycles against producers and a mapping thread on the hooks,
  # meshing items against surface readers and receivers.
  '^surface_threads\.'                          test_surface_threads
  # Two multi-scale stereo calls of different image sizes at once, sharing the epipolar table.
  '^surface\.MultiScaleStereo\.ConcurrentCallsWithDifferentSizes$' test_surface
  '^sdk_threads\.'                              test_sdk_threads
  '^sdk_devices\.'                              test_sdk_devices
  # The SDK's device registry in a plug storm against a querying control thread; the queries'
  # waits, the bring-ups and the serial-number wait, each against a discovery or waiting thread.
  '^sdk_registry\.(RegistryTest\.PlugStorm|Waiting/WaitTable\.|Features/BringUpTable\.|ProductionTools\.SerialNumberWaitsForTheFirstDevice)' test_sdk_registry
  '^sdk_imu\.'                                  test_sdk_imu
  # The orientation stream's start, stop and queries from two threads against the sample flow; the
  # HID sensor streams' callbacks on the reader thread.
  '^sdk_orientation_thread_pass\.(OrientationStream|HidSensorStreams)\.' test_sdk_orientation_thread_pass
  # The fisheye calibration lock: snapshots while the calibration and the resolution change.
  '^sdk_fisheye\.'                              test_sdk_fisheye
  # The fisheye streams' registrations against the frame flow.
  '^sdk_fisheye_stream\.FisheyeStreamThreads\.' test_sdk_fisheye_stream
  # The viewer's stream models: video recording switched on and off while frames arrive, the
  # frame holder read inline by a receiver of its signals.
  '^viewer_thread_pass\.(AbstractImageData|ImageData)\.' test_viewer_thread_pass
  # The IMU gauges, the SLAM map, planes, detections and point clouds handed from producer threads
  # to the GUI thread; map saves and loads completed from another thread.
  '^viewer_thread_pass\.(ImuData|MapDataTest|PlanesDataTest|ObjectsDataTest|SlamDataMapTest)\.|^viewer_thread_pass\.GeometryTest/[0-9]+\.UpdateFromAProducer' test_viewer_thread_pass
  # The IMU vector read whole while samples arrive; fisheye frame sets against the switches.
  '^viewer_thread_pass\.(ImuAxisData|StereoFixture)\.' test_viewer_thread_pass
  # The ToF and SGBM models' readouts, box and configuration record set while frames arrive.
  '^viewer_thread_pass\.(TofDataThreads|SgbmDataThreads)\.' test_viewer_thread_pass
  # The ToF and IR models fed by the SDK's delivery threads from the emulated device's raw frames.
  '^viewer_thread_pass\.TofViewEndToEnd\.RawFrames' test_viewer_thread_pass
  # The player's three replay threads against the offset reset, stop and destruction.
  '^replay\.Player\.'                           test_replay
  # The viewer's discovery thread: its change-only hand-over and the stop flag against the query.
  '^viewer_threads\.'                           test_viewer_threads
  # The colour stream's first and last callbacks racing with the frame flow.
  '^sdk_camera_thread_pass\.ColorCameraThreads\.' test_sdk_camera_thread_pass
  # The colour and eye-tracking streams released by the device object while frames flow.
  '^sdk_camera_thread_pass\.CameraStreamsLifetime\.' test_sdk_camera_thread_pass
  # The RGB-D pairing worker's callbacks registered and removed from two threads while frames flow,
  # and the worker pairing device frames while SLAM poses are scripted from the test thread.
  '^sdk_tof\.(TofThreads|TofLifetime|PairingWorker|RgbdDevice|SonyQvgaRgbd)\.' test_sdk_tof
  # The object detector and the pixel lookup released while CNN results and frames flow.
  '^sdk_lifting_thread_pass\.LiftingStreamsLifetime\.' test_sdk_lifting_thread_pass
  # The SLAM input loader's handlers against the delivery threads and the edge channel's publisher.
  '^sdk_slam_thread_pass\.(LoaderThreads|EdgeLocLoader)\.' test_sdk_slam_thread_pass
  # The SLAM object's forwarders and pose wrapper on the delivering threads against the
  # application's pose reset, getters and registrations; the worker thread's wake-ups.
  '^sdk_slam_thread_pass\.(SlamObjectThreads|EdgeSlam|WorkerThread)\.' test_sdk_slam_thread_pass
  # The tag detection threads: started, stopped and read from three threads, frames delivered
  # while one stops.
  '^sdk_slam_thread_pass\.(TagThreadsConcurrency|ColourThreads)\.' test_sdk_slam_thread_pass
  # Device poses fused on the host: pose reports and IMU samples on their threads against two
  # application threads reading the fused and the last device pose.
  '^sdk_slam_thread_pass\.EdgeFusion\.ThreadsFeedWhileApplicationsQuery' test_sdk_slam_thread_pass
  # The edge plane workers: producers of points, depth images and poses against the workers that
  # drain them and publish, their set-up and tear-down by SLAM on the device and its fused mode.
  '^sdk_slam_thread_pass\.(EdgePlaneWorkers|EdgePlaneDevice)\.' test_sdk_slam_thread_pass
  # The controller stream's registrations and destruction against the HID reader thread.
  '^sdk_accessories_thread_pass\.HandleImuStream\.' test_sdk_accessories_thread_pass
  '^hid\.'                                      test_hid
  '^usb\.'                                      test_usb
  '^uvc_thread_pass\.UvcFixture'                 test_uvc_thread_pass
  '^input_threads\.'                            test_input_threads
  '^edge\.'                                     test_edge
  '^features_threads\.'                         test_features_threads
  '^map_threads\.(MapVersion\.Identifiers|SolutionLifecycle)' test_map_threads
  '^frame_thread_pass\.(ResultLocTiming|MutexedLocalBase)\.' test_frame_thread_pass
  '^vsc_thread_pass\.VscFixture'                 test_vsc_thread_pass
  '^vsc_thread_pass\.VscCallbackThreads'         test_vsc_thread_pass
  '^vsc_thread_pass\.TofStream\.'                test_vsc_thread_pass
  # The speaker playback restarted and stopped midway; a control request of another thread during
  # a neural-network upload.
  '^vsc_thread_pass\.(PlaybackFixture|CnnUpload)\.' test_vsc_thread_pass
  # Incremental visual and visual-inertial adjustments stopped from another thread and read
  # under the map mutex; the depth branch's hooks.
  '^ba_threads\.'                               test_ba_threads
  # The chessboard and tag adjustments stopped from another thread and read under the map mutex.
  '^objects_ba_threads\.'                       test_objects_ba_threads
  # Two inertial pose-refinement windows on two threads: the shared timing statistics and files.
  '^localisation_threads\.InertialPoseRefinementThreads\.' test_localisation_threads
  # Fast relocalisations on several threads (their timing registries).
  '^localisation_threads\.FastRelocalization\.' test_localisation_threads
  # The SLAM main loop's ToF plane worker and requests from other threads.
  '^loop_threads\.'                             test_loop_threads
  # The session inputs: callback holders replaced while called, the loader destroyed while fed,
  # the live loader's pause and its watchdog thread.
  '^slam_api_threads\.'                         test_slam_api_threads
  '^slam_api\.NewLoader\.(LiveLoader|Watchdog|ReplayInputIsNotHeldUp)'  test_slam_api
  # The session's SLAM thread against the facade's unlocked queries and the setters (the EuRoC
  # replay stays out: the image reader's own locks are not ours).
  '^session_thread_pass\.(Slam|HostSlam)\.'      test_session_thread_pass
  # The map-output worker's hand-overs and destruction during a delivery; the CSLAM switch tasks and
  # the SLAM thread's restart; the status thread's passes against the session's start and stop.
  '^session_thread_pass\.(AsyncCallback|HostSlamMaps|HostSlamStatus)\.' test_session_thread_pass
  # The mixed-mode session's delivery thread, job worker, watchdog and status loop against its
  # start and stop.
  '^session_thread_pass\.MixedModeSlam\.'        test_session_thread_pass
  # The mapping coordinator's session calls against a running relocalisation job; two
  # coordinators relocalising at once.
  '^mapping_threads\.'                          test_mapping_threads
  # The anchor lists read while an anchor update runs.
  '^map_objects_threads\.'                      test_map_objects_threads
  # One tag detector used by two threads while the image size alternates.
  '^tags_threads\.'                             test_tags_threads
  # The inertial map initialisation against a reader of the live map.
  '^preintegration_init_threads\.OptimiseInertial\.AReaderOfTheLiveMap' test_preintegration_init_threads
  # The front ends' mapping workers and second-map switch requests from a session thread (the
  # recorded-image runs stay out: the image reader's own locks are not ours).
  '^frontend_threads\.'                         test_frontend_threads
  '^frontend_thread_pass\.(FrontEnds|Localizator|Localizator2|MappingThread|DefaultFrontEnd|AlternativeFrontEnd)' test_frontend_thread_pass
  # The legacy mapping adapters' worker in the side-by-side table with the synchronous adapter.
  '^frontend_thread_pass\.(Adapters|MappingAdapters)' test_frontend_thread_pass
  # The mapping coordinator's lock against an optimisation stopped from another thread.
  '^mapping_thread_pass\.Vezuzovizaze\.'         test_mapping_thread_pass
  # The index manager's update thread and the loop detector against queries and resets.
  '^loopclosure_threads\.'                      test_loopclosure_threads
  # The gyro filter's and the asynchronous fusion filter's producers, queries, resets and
  # callbacks; the calibration store's writers.
  '^filters_threads\.'                          test_filters_threads
  # Two legacy unordered filters with their CSV files on; plain legacy filters sharing the
  # calibration sample counter.
  '^legacy_filters_threads\.'                   test_legacy_filters_threads
  # The calibration store's write in a read-only folder against its reader thread.
  '^filters_thread_pass\.CalibrationStore\.'   test_filters_thread_pass
  # The controller pose filter's two workers against feeders, two query threads and destruction;
  # relocalisation's per-image and per-controller threads; each thread's own random sequence.
  '^controller\.(ControllerPoseFilterThreads|RelocalizeControllers|ThreadRandom)\.' test_controller
  # The controller pose filter's IMU queue bound, its worker held, two producers racing.
  '^controller\.ControllerPoseFilterImuQueue\.' test_controller
  # The LED worker's queue, destruction and thread count; the frame pipeline's per-frame tasks.
  '^controller\.(LedFrames|LedFrameStates)\.' test_controller
  # Moving controllers and synthetic mode: the LED worker, its per-frame tasks and the filters'
  # workers against the test thread that feeds them and queries between frames.
  '^controller\.(MovingController|SyntheticMode)\.' test_controller
)

# Test areas whose every test the memory pass runs (selected above by their whole area), instrumented
# and under the same build type: the plain pass leaves them out when the sanitizer passes run, so
# each of their tests runs once. An area with a test that runs only outside the sanitizers stays in
# the plain pass too (plain_too; map: its memory-limit test).
plain_too=(map)
memory_pass_only=()
for ((i = 0; i < ${#asan_tests[@]}; i += 2)); do
  area=${asan_tests[i + 1]#test_}
  if [ "${asan_tests[i]}" = "^${area}\\." ] && [[ " ${plain_too[*]} " != *" $area "* ]]; then
    memory_pass_only+=("$area")
  fi
done
left_out=""
if [ "${WQ_SKIP_SANITIZERS:-0}" != "1" ] && [ $full = 0 ]; then
  left_out=$(IFS=,; echo "${memory_pass_only[*]}")
fi
WQ_CMAKE_ARGS="${WQ_CMAKE_ARGS:-} -DWQ_TESTS_LEFT_OUT=$left_out" bash scripts/build.sh --with-tests
stage "tests" python3 scripts/run_tests.py --build "$BUILD_DIR" --label tests --jobs "$jobs" '.' || failed=1

# Every fuzz target built with clang (another compiler than every other pass, which breaks unseen
# otherwise), then each fuzzed briefly, two at a time (WQ_FUZZ_SECONDS each, default 5; 0 skips the
# runs): the corpus replays below run only the saved inputs, and a finding a few seconds of fuzzing
# reach fails the run.
fuzz_seconds=${WQ_FUZZ_SECONDS:-5}
if stage "fuzz build (clang)" env FUZZ_JOBS="$jobs" bash scripts/fuzz.sh --build all; then
  if [ "$fuzz_seconds" != 0 ]; then
    stage "fuzzing (${fuzz_seconds} s per target)" env FUZZ_JOBS="$jobs" bash scripts/fuzz.sh --brief "$fuzz_seconds" ||
      failed=1
  fi
else
  failed=1
fi

if [ "${WQ_SKIP_SANITIZERS:-0}" != "1" ]; then
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    sanitizer_pass "ASan+UBSan" "${ASAN_DIR:-build-asan}" address,undefined "${asan_tests[@]}"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    sanitizer_pass "TSan" "${TSAN_DIR:-build-tsan}" thread "${tsan_tests[@]}"
fi
# Every case that starts a thread is selected by the thread pass above: the plain build's programs
# and, for the areas that only the memory pass builds, that build's.
coverage_builds=(--build "$BUILD_DIR")
if [ "${WQ_SKIP_SANITIZERS:-0}" != "1" ] && [ -d "${ASAN_DIR:-build-asan}" ]; then
  coverage_builds+=(--build "${ASAN_DIR:-build-asan}")
fi
ASAN_OPTIONS="detect_leaks=0" stage "thread pass coverage" python3 scripts/check_thread_pass.py "${coverage_builds[@]}" || failed=1
exit $failed
