#!/usr/bin/env bash
# Builds the benchmark programs of bench/ and runs every benchmark that has an outside reference
# side by side with it, pinned to one core, with a few repetitions; prints one table of medians:
# workload, ours, reference, ours / reference (below 1 is faster), and the load at the start.
# The main job's rows replay synthetic sequences (made once in BUILD_DIR/bench-seq) with
# wqslam-replay: its CPU time per recording second against real time.
#
#   scripts/bench.sh [REGEX]    only the rows whose workload or benchmark names match REGEX
#
# Environment: BUILD_DIR (build), BENCH_CPU (the core to pin to, default the last one),
# BENCH_REPS (repetitions, default 5), BENCH_JOBS (build jobs, default all cores), BENCH_NO_BUILD=1
# to run what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

BUILD_DIR=${BUILD_DIR:-build}
BENCH_CPU=${BENCH_CPU:-$(($(getconf _NPROCESSORS_ONLN) - 1))}
BENCH_REPS=${BENCH_REPS:-5}
FILTER=${1:-}

# program | our benchmark | reference benchmark | workload | compared value
# The value is CPU time per iteration unless a counter is named (then its median).
ROWS='
fast|BM_UfastFixed/0|BM_OpenCvFast/0|UFAST_t 640x400, recorded frames|
fast|BM_UfastFixed/1|BM_OpenCvFast/1|UFAST_t 640x400, synthetic texture|
fast|BM_DistributedFast/0|BM_OpenCvFast/0|distributed FAST 500 corners, recorded|
fast|BM_BlurFilter/0|BM_OpenCvFilter2D/0|detector smoothing 3x3, recorded|
fast|BM_GaussianBlur3x3/0|BM_OpenCvGaussianBlur/0|Gaussian blur 3x3, recorded|
features|BM_DFastDetection|BM_CvFastDetection|detection 752x480, 500 corners (cv::FAST + retainBest)|
features|BM_DFastWithDescriptors|BM_CvFastWithOrb|detection + descriptors (cv::FAST + ORB)|
cameras|BM_kbcm_raytraceSeq|BM_opencv_fisheye_undistortPoints|KB raytrace, 10^5 pixels|
cameras|BM_kbcm_projectSeq|BM_opencv_fisheye_projectPoints|KB project|
cameras|BM_kbcmThetaMax|BM_eigen_PolynomialSolver_thetaMax|KB thetaMax|
cameras|BM_pinhole_projectSeq|BM_opencv_projectPoints|pinhole project|
cameras|BM_ucmxi_projectSeq|BM_opencv_omnidir_projectPoints|UCM project|
sdk|BM_Yuv420pToRgb888_1080p|BM_OpenCvI420ToRgb_1080p/1|YUV420p to RGB888, 1080p (one thread)|
sdk|BM_StereoMeshPdcm|BM_OpenCVStereoRectifyAndMaps|stereo rectification mesh build|
sdk_projection|BM_wq_project|BM_cv_projectPoints|SDK project|
sdk_projection|BM_wq_raytrace|BM_cv_undistortPoints|SDK raytrace|
input_scheduler|BM_SchedulerImuRoundTrip|BM_MutexDequeImuRoundTrip|SLAM input: one IMU sample through the queue|
input_scheduler|BM_DescriptorCompare|BM_EigenDotOverNorms|descriptor compare|
session_inputs|BM_LoaderImuHandler|BM_MutexDequeImuPushPop|session IMU handler: check, convert, queue, hand out|
session_inputs|BM_LoaderFisheyeHandler|BM_MemcpyKeypoints|session fisheye handler, 2 x 500 keypoints (memcpy of them)|
session_inputs|BM_MutexFunctionCall|BM_StdFunctionCall|device input function call (bare std::function)|
input_scheduler|BM_DescriptorCompareBinary|BM_OpenCvHamming|binary descriptor compare|
two_view|BM_Project/0|BM_UcmProject/0|two-view project, pinhole|
two_view|BM_Project/1|BM_UcmProject/1|two-view project, unified|
two_view|BM_Triangule|BM_CvTriangulatePointsOnePair|two-view triangulation|
two_view|BM_McsMlpnp|BM_CvSolvePnPPerCamera/8|multi-camera MLPnP, 3 cameras x 50 points (solvePnP SQPNP per camera; aim 3x)|
inertial|BM_ProcessImuPropagation/1|BM_BareEigenStep|inertial layer process_imu with the three pre-integration feeds (bare Eigen propagation step; aim 10x)|
hand_model3d|BM_HandFusionProcess|BM_HandFitCeres|hand fit, 21 keypoints (Ceres on the same residuals)|
hand_model3d|BM_Load3Stl100k|BM_Open3dReadStl100k|load3 of a 100k-facet binary STL (Open3D read + duplicate removal)|
hand_model3d|BM_FlannQuery/0|BM_Open3dSearchKnn1/0|one nearest-vertex query, anywhere in the box (Open3D KDTreeFlann)|
hand_model3d|BM_FlannQuery/1|BM_Open3dSearchKnn1/1|one nearest-vertex query, near the surface (Open3D KDTreeFlann)|
uvc_decode|BM_DecodeStereoFrame|BM_MemcpyFrame|UVC stereo frame decode (memcpy)|
uvc_decode|BM_ReadAndDecodeStereoFrame|BM_MemcpyFrame|UVC frame thread: read once + decode (memcpy)|
slam|BM_rotation_exp|BM_eigen_angle_axis_to_matrix|rotation exp|
slam|BM_triangulate_IRMP|BM_opencv_triangulatePoints|triangulation IRMP|
lma_schur|BM_Schur_Lma<lma::LdltTag<lma::Eig, double, 1>>/50|BM_Schur_Ceres/dense_schur/50|Schur LDLT linear solve, BA of 50 poses|ms_per_solve
lma_schur|BM_Schur_Lma<lma::LdltTag<lma::Eig, double, 1>>/50|BM_Schur_Ceres/dense_schur/50|Schur LDLT whole solve, BA of 50 poses|
lma_bal|BM_Bal49_Lma<lma::LdltTag<lma::Eig, double, 1>>/iterations:1|BM_Bal49_Ceres/dense_schur/iterations:1|BAL-49 fixed gauge, time to DENSE_SCHUR cost|s_to_cost
lma_bal|BM_Bal49_Lma<lma::LdltTag<lma::Eig, double, 1>>/iterations:1|BM_Bal49_Ceres/dense_schur/iterations:1|BAL-49 fixed gauge, per linear solve|ms_per_solve
lma_bal|BM_Bal49_Lma<lma::LdltTag<lma::Eig, double, 1>>/iterations:1|BM_Bal49_Ceres/sparse_schur/iterations:1|BAL-49 fixed gauge, time to cost vs SPARSE_SCHUR|s_to_cost
lma_solve|BM_BundleAdjustment_Lma|BM_BundleAdjustment_Ceres/dense_normal_cholesky|bundle adjustment whole solve, whole-system LDLT|
lma_assembly|BM_BA50x5000_Lma|BM_BA50x5000_CeresEvaluate|BA 50x5000 assembly|
loopclosure|BM_ComputeKeyframeDescriptor|BM_CvBFMatcherWords|keyframe histogram, 1000 descriptors (cv::BFMatcher::match on the centres)|
loopclosure|BM_CoreQuery/5000|BM_CvBFMatcherVoting/5000|nearest keyframes among 5000 (brute-force descriptor voting)|
loopclosure|BM_EssentialGraph/iterations:3|BM_EssentialGraphCeres/2/iterations:3|essential graph, 2000-keyframe drifting circle (Ceres SPARSE_NORMAL_CHOLESKY)|
bundle_adjustment|BM_PreIntegrationVariant|BM_CeresPreIntegration|visual-inertial window of a 200-keyframe map (Ceres DENSE_SCHUR)|
bundle_adjustment|BM_EurocSemiSyntheticWindow|BM_CeresEurocSemiSyntheticWindow|visual-inertial window, EuRoC-based problem (Ceres DENSE_SCHUR; aim 15 ms)|
filters|BM_GyroFilterFullRing|BM_EigenQuaternionIntegration|gyro filter state over a full 100-sample ring|
filters|BM_LightUpdateImu|BM_LightReferenceQuaternionStep|light 3-DoF filter IMU step x10 (Eigen quaternion times AngleAxisd x10; aim 3x)|
filters|BM_LyapunovUpdateImu|BM_EigenStrapdownStep|Lyapunov filter updateImu x10 (Eigen fixed-size strapdown step x10; aim 4x)|
filters|BM_CalibrationStoreWriteReload|BM_PlainStreamWriteRead|calibration store write + reload vs plain streams|
legacy_filters|BM_LegacyLyapunovUpdateImu|BM_OpenCvKalmanPredictCorrect|legacy Lyapunov IMU step x10 (cv::KalmanFilter 9-state predict + correct x10)|
legacy_filters|BM_LegacyUnorderedQuery|BM_OpenCvKalman33PredictsOneCorrect|legacy unordered query, 33-record replay (cv::KalmanFilter 33 predicts + 1 correct)|
imu3dof_kalman|BM_Imu3dofFilterUpdate|BM_EigenGyroStep|IMU-only orientation filter update, offset estimation and tables (Eigen gyro step; aim 30x)|
imu3dof_kalman|BM_KalmanFilterUpdate|BM_CvKalmanCorrect3x2|axis Kalman filter update 3x2 (cv::KalmanFilter::correct)|
imu3dof_kalman|BM_IMUFilterUpdate|BM_CvKalmanCorrect3x2Thrice10x7|IMU pose filter update (cv::KalmanFilter::correct 3x 3x2 + 10x7)|
smoothers|BM_SlamImuKalmanAddSlamData|BM_CvKalmanFourPredictCorrect|Kalman smoother pose step, window means and rotation mean (cv::KalmanFilter predict + correct 3x 3x2 + 10x7; aim 1.5x)|
smoothers|BM_SimpleSmootherImuIntegration|BM_EigenRk4Integration|dead reckoning 0.1 s at 200 Hz, samples collected and sorted (Eigen RK4 loop; aim 2x)|
localisation|BM_Match2dPoints|BM_CvBFMatcher2000|relocalisation window matcher 2000x2000, window 80 (cv::BFMatcher brute force)|
localisation|BM_FastRelocalization|BM_CvRelocalization|fast relocalisation of one candidate (cv::BFMatcher + solvePnPRansac + RefineLM)|
localisation|BM_RawComputePose2|BM_CvSolvePnPRefineLM10|double robust pose refinement, 300 matches, 10 iterations at most|
mapping|BM_RelocalisationWorstCase/iterations:35/manual_time|BM_FramePeriod|worst-case relocalisation, six failing attempts on the EuRoC excerpt map (the 50 ms frame period; aim 0.5)|ms_per_call
map_objects|BM_CorrectDriftWithReprojection500|BM_FramePeriod|anchor drift correction with reprojection, 500-point anchor (the 50 ms frame period; aim 0.1)|ms_per_call
surface|BM_FastMarchingSegmentation|BM_CvWatershed|segmentation 752x480, 7-px cell seeds (cv::watershed, same markers)|
surface|BM_FastMarching|BM_CvWatershed|fast marching 752x480 from one pixel (cv::watershed, cell markers)|
surface_volume|BM_TangentPlanesFromTof|BM_Open3DNormals|ToF tangent planes 640x480 noisy room (Open3D CreateFromDepthImage + EstimateNormals KNN 30)|
surface_volume|BM_IntegrateFrame|BM_Open3DScalableTsdf|one ToF frame into 5 cm voxels with its samples (Open3D ScalableTSDFVolume, trunc 0.15 m)|
surface_mesh|BM_UpdateMeshIncremental|BM_Open3DExtractTriangleMesh|mesh update of one keyframe item 640x480, 5 cm voxels, texturing off (Open3D ExtractTriangleMesh after the same 48 frames)|
surface_mesh|BM_CleanAndDecimate|BM_Open3DMergeAndSimplify|clean-up of the fullest 5^3-voxel block of the room (Open3D MergeCloseVertices 1 mm + SimplifyQuadricDecimation to the same triangle count)|
surface|BM_TriangulateSphereGrid|BM_VtkMarchingCubes|marching cubes cell by cell, 128^3 sphere grid (vtkMarchingCubes, same grid)|
surface|BM_TangentPlanesMultiview|BM_CvStereoSGBM|multiview tangent planes 752x480, three views (StereoSGBM 64 disparities, block 5, one thread)|
surface|BM_TangentPlanesMultiview2|BM_CvStereoSGBM|multi-scale stereo depth 752x480 (StereoSGBM 64 disparities, block 5, one thread)|
surface|BM_OptimizeGray|BM_CeresGrey|grey gains and vignetting, 4 keyframes 320x240 (Ceres dense normal Cholesky, forward differences, 20 iterations)|
surface_tof|BM_UpdateSlamTofItem|BM_TofFramePeriod|one ToF item 224x172 on the rendered room, registration against 4 keyframes (the 33 ms period of a 30 Hz ToF camera)|ms_per_item
surface_tof|BM_GetConstraints|BM_CeresEvaluateConstraints|ToF map constraints of 20 updated keyframes (Ceres Problem::Evaluate of the same plane residuals)|
surface_planes|BM_PlaneSegmentationStep|BM_Open3DRepeatedSegmentPlane|one plane segmentation step, rendered room meshes at 5 cm (Open3D SegmentPlane 0.02, 1000 iterations, repeated until < 500 points)|
surface_multiview|BM_UpdateSlamMultiviewItem|BM_CvFisheyeSgbmOpen3dIntegrate|one multiview keyframe 640x400 on the rendered room after 4 keyframes (fisheye stereoRectify + StereoSGBM 64/5 + Open3D TSDF Integrate of the pair)|ms_per_item
surface_multiview|BM_UpdateSlamMultiviewItem|BM_MultiviewThrottle|one multiview keyframe 640x400 on the rendered room after 4 keyframes (the 0.2 s multiview throttle)|ms_per_item
surface_images|BM_Unwarp|BM_CvRemap|fisheye unwarp 640x400 (cv::remap INTER_LINEAR, same map)|
surface_images|BM_Yuv420pToRgbf|BM_CvI420ToRgbFloat|YUV 4:2:0 to RGB floats 1280x720 (cvtColor + convertTo)|
surface_images|BM_GradX|BM_CvFilter2DGradX|horizontal gradient 640x480 (filter2D -1 0 1 into 16S)|
surface_mesh|BM_UpdateMeshFastTexturing|BM_UpdateMeshUntextured|one meshing item, VGA room frame, 5 cm voxels, fast texturing from its colour image (the same item untextured; figure only)|
planes|BM_ComputeRansacPlanes|BM_Open3DSequentialPlanes|RANSAC planes on the map of a synthetic run (Open3D SegmentPlane, as many planes)|
planes|BM_HorizontalUpdates|BM_Open3DPlanePerBatch|horizontal plane updates of a run (one Open3D SegmentPlane per batch)|
planes|BM_DetectTof/224|BM_Open3DDepthPlanes/224|ToF planes 224x172 rendered room (Open3D CreateFromDepthImage + 3 SegmentPlane 0.02)|
planes|BM_DetectTof/640|BM_Open3DDepthPlanes/640|ToF planes 640x480 rendered room (Open3D CreateFromDepthImage + 3 SegmentPlane 0.02)|
sdk_planes|BM_EdgeTofPlaneStep|BM_Open3DDepthPlanes|edge ToF plane worker step 640x480 rendered room (Open3D CreateFromDepthImage + 3 SegmentPlane 0.02)|
sdk_planes|BM_EdgeTofPlaneStep|BM_TofFramePeriod|edge ToF plane worker step 640x480 (the 33 ms period of a 30 Hz ToF camera)|ms_per_frame
sdk_planes|BM_EdgeTofPlaneStep|BM_PlaneManagerTofUpdate|edge ToF plane worker step 640x480 (the plane manager called directly on the same frame)|
objects_ba|BM_ChessboardIteration|BM_CeresChessboardIteration|chessboard window, 10 keyframes, 2 boards, 2000 points, one LM iteration (DENSE_SCHUR)|
objects_ba|BM_TagIteration|BM_CeresTagIteration|tag window, 10 keyframes, 4 tags, 2000 points, one LM iteration (forward differences)|
tags|BM_TagDetect|BM_LibraryDetect|one-image tag detection 640x400, 4 tags of 36h11 (apriltag_detector_detect, same settings)|
tags|BM_InitPattern|BM_CvSolvePnPIterative|pattern pose of one tag in two cameras (solvePnP ITERATIVE on its 4 corners in one camera)|
sdk_tags|BM_SdkTagPass|BM_LibapriltagPair|SDK tag pass, 640x400 pair, 2 tags of 36h11, with poses (apriltag_detector_detect on both images, each copied; aim 1.05)|
sdk_tags|BM_SdkTagPass|BM_LibraryTagPass|SDK tag pass over the SLAM library public detector (the same call without the adapter)|
recalibration|BM_CalibExtrinsic5Dof|BM_CeresRectification|stereo 5-DoF extrinsic recalibration, 1000 matches, whole solve (Ceres DENSE_QR)|
recalibration|BM_RefineIntrinsic|BM_CeresFocalSparseSchur|focal refinement, 10^4 correspondences on 2 cameras (Ceres SPARSE_SCHUR)|
online_calibration|BM_OnlineCalibrationIteration_Lma|BM_OnlineCalibrationIteration_Ceres|online calibration, one LM iteration, 30 keyframes x 2 cameras x 150 observations (Ceres DENSE_SCHUR, central differences)|
controller|BM_CtbLabeling|BM_CvConnectedComponents|LED labelling, rendered 640x400 image (cv::connectedComponents, CCL_GRANA, 8-connected)|
controller|BM_DetectBlobs|BM_CvConnectedComponentsWithStats|LED blob detection, rendered 640x400 image (connectedComponentsWithStats)|
controller|BM_PoseRefinement/0|BM_CvSolvePnpIterative/0|controller pose refinement, 20 matches, start 0.5 mm 0.1 deg off (solvePnP ITERATIVE, same start; aim 2)|
controller|BM_PoseRefinement/1|BM_CvSolvePnpIterative/1|controller pose refinement, 20 matches, start 3 cm 8 deg off (solvePnP ITERATIVE, same start; aim 2)|
controller|BM_ControllerPoseFilterPerImuSample/process_time|BM_ImuSamplePeriod/process_time|controller pose filter per 1 kHz IMU sample, a late pose every 20th (the 1 ms period)|
controller|BM_TrackedFramePair/process_time|BM_LedFramePeriod/process_time|one tracked LED frame set, two controllers on 2 x 640x400 (the 33 ms frame period; aim 0.25)|
controller|BM_RelocalisationFramePair/process_time|BM_LedFramePeriod/process_time|one relocalisation LED frame set, two lost controllers on 2 x 640x400 (the 33 ms frame period; aim 1)|
controller|BM_RelocHypothesisSearch/process_time|BM_RelocTimeBudget/process_time|relocalisation hypothesis search, one controller in one image (its 4 ms budget; the excess is the sweep overrun)|
controller|BM_RelocBlobStage|BM_CvSimpleBlobDetector|relocalisation blob stage, one rendered 640x400 image (cv::SimpleBlobDetector, same area and brightness limits; aim 1)|
surface_planes|BM_DelaunayTriangulation/2000|BM_CgalDelaunayInsertion/2000|Delaunay of 2000 random points 640x480 (CGAL Delaunay_triangulation_2, inserted one by one)|
surface_planes|BM_UpdateInstantVga|BM_InstantFramePeriod|instant mesh and planes of one VGA ToF keyframe, rendered room (the 33 ms period of a 30 Hz ToF camera)|ms_per_item
viewer_pointcloud|BM_MapDeliveryToGeometry|BM_MemcpyPointBuffer|viewer map delivery, the same 100000 points again (memcpy of the 1.2 MB point buffer)|
viewer_pointcloud|BM_MapDeliveryInScene/change:1/iterations:40|BM_MemcpyPointBuffer|viewer map delivery in a drawn scene, 3000 of 100000 points moved and 300 more (memcpy of the 1.2 MB point buffer)|
viewer_pointcloud|BM_SlamSceneFrame/points:100000/multisample:1/live:1/small_views:1/software_gl:0/min_time:3.000/real_time|BM_FramePeriod30Hz|viewer SLAM scene frame, 100000 map points, growing path, Xvfb software GL (the 33 ms period of 30 fps)|ms_per_frame
viewer_pointcloud|BM_SlamSceneFrame/points:100000/multisample:0/live:1/small_views:1/software_gl:1/min_time:3.000/real_time|BM_FramePeriod30Hz|viewer SLAM scene frame drawn for software GL (no multisampling, no map points in the small views), 100000 map points, growing path, Xvfb (the 33 ms period of 30 fps)|ms_per_frame
'

rows=$(printf '%s\n' "$ROWS" | sed '/^$/d')
if [ -n "$FILTER" ]; then rows=$(printf '%s\n' "$rows" | grep -E -- "$FILTER" || true); fi
# The main job: wqslam-replay on synthetic sequences, pinned, as CPU seconds per recording second
# against real time (one second per second). Rows: label | synth-sequence options | replay options.
REPLAY_ROWS='main job, 30 s noisy sequence (seed 1), loop closure on|--seconds 30 --seed 1|
loop closure, 60 s loop sequence (seed 2)|--seconds 60 --seed 2 --loop|
loop sequence (seed 2) with --no-loop-closure|--seconds 60 --seed 2 --loop|--no-loop-closure'
replay_rows=$(printf '%s\n' "$REPLAY_ROWS" | sed '/^$/d')
if [ -n "$FILTER" ]; then replay_rows=$(printf '%s\n' "$replay_rows" | grep -E -- "$FILTER" || true); fi
if [ -z "$rows" ] && [ -z "$replay_rows" ]; then
  echo "no benchmark row matches '$FILTER'" >&2
  exit 1
fi
programs=$(printf '%s\n' "$rows" | sed '/^$/d' | cut -d'|' -f1 | sort -u)

load=$(cut -d' ' -f1-3 /proc/loadavg)
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # The benchmarks and their references: the tests' set, and a folder that builds them (one that
  # scripts/build.sh or scripts/run-euroc.sh configured first builds none).
  bash scripts/install-deps.sh tests
  cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" -DWQ_BUILD_VIEWER=ON -DWQ_BUILD_TESTS=ON -DWQ_BUILD_BENCHMARKS=ON \
    ${WQ_CMAKE_ARGS:-} >/dev/null
  targets=()
  for p in $programs; do targets+=("bench_$p"); done
  [ -z "$programs" ] || cmake --build "$BUILD_DIR" --parallel "${BENCH_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The names as an extended regular expression, each anchored whole.
ere() { sed -e 's/[][\.*^$+?(){}|]/\\&/g' <<<"$1"; }
for p in $programs; do
  exe="$BUILD_DIR/bench/$p/bench_$p"
  [ -f "$exe" ] || exe=$(find "$BUILD_DIR/bench" -name "bench_$p" -type f | head -n1)
  if [ -z "$exe" ] || [ ! -x "$exe" ]; then
    echo "bench_$p is not built (its reference library may be missing): its rows are left out" >&2
    continue
  fi
  names=$(printf '%s\n' "$rows" | awk -F'|' -v p="$p" '$1 == p { print $2; print $3 }' | sort -u)
  filter=$(while read -r n; do printf '^%s$|' "$(ere "$n")"; done <<<"$names")
  echo "running bench_$p on core $BENCH_CPU ..." >&2
  # The viewer's benchmarks draw: under their own Xvfb display, as the viewer's tests run.
  runner=()
  case $p in viewer_*) runner=(tests/viewer/run_headless.sh); exe=$(realpath "$exe") ;; esac
  taskset -c "$BENCH_CPU" "${runner[@]}" "$exe" --benchmark_filter="${filter%|}" --benchmark_repetitions="$BENCH_REPS" \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$p.json" --benchmark_out_format=json \
    >/dev/null 2>"$out/$p.err" || { echo "bench_$p failed:" >&2; cat "$out/$p.err" >&2; }
done

: >"$out/extra.txt"
if [ -n "$replay_rows" ]; then
  if [ -z "${BENCH_NO_BUILD:-}" ]; then
    [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S . -B "$BUILD_DIR" -G Ninja ${WQ_CMAKE_ARGS:-} >/dev/null
    cmake --build "$BUILD_DIR" --parallel "${BENCH_JOBS:-$(nproc)}" --target wqslam-replay wq-euroc2rec >/dev/null
  fi
  while IFS='|' read -r label synth options; do
    name=$(tr -c 'a-z0-9\n' - <<<"${synth#--}")
    seq="$BUILD_DIR/bench-seq/$name"
    if [ ! -f "$seq/complete.stamp" ]; then
      ../shared/tools/synth-sequence "$seq/euroc" $synth --force >/dev/null &&
        "$BUILD_DIR/tools/euroc2rec/wq-euroc2rec" "$seq/euroc" "$seq/rec" >/dev/null && touch "$seq/complete.stamp" ||
        { echo "no sequence for '$label': its row is left out" >&2; continue; }
    fi
    echo "running wqslam-replay on core $BENCH_CPU: $label ..." >&2
    # shellcheck disable=SC2086
    taskset -c "$BENCH_CPU" python3 - "$seq/rec" "$BENCH_REPS" "$label" "$BUILD_DIR/examples/replay/wqslam-replay" $options \
      >>"$out/extra.txt" <<'PY' || echo "wqslam-replay failed on '$label'" >&2
import re, resource, statistics, subprocess, sys
rec, reps, label, exe, opts = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
per_second = []
for _ in range(reps):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    text = subprocess.run([exe, rec] + opts, capture_output=True, text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    span = float(re.search(r"\(([0-9.]+) s of recording", text).group(1))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    per_second.append(cpu / span)
m = statistics.median(per_second)
print("%s (%.1f recording s per CPU s)|%r|1.0|real time (1 s per recording s)" % (label, 1.0 / m, m))
PY
  done <<<"$replay_rows"
fi

printf '%s\n' "$rows" | sed '/^$/d' >"$out/rows.txt"
python3 - "$out" "$load" "$(getconf _NPROCESSORS_ONLN)" "$BENCH_CPU" "$BENCH_REPS" <<'PY'
import json, os, sys

out, load, cores, cpu, reps = sys.argv[1:6]
medians = {}
for name in os.listdir(out):
    if not name.endswith(".json"):
        continue
    try:
        data = json.load(open(os.path.join(out, name)))
    except ValueError:
        continue
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") == "median":
            medians[(name[:-5], b["run_name"])] = b

scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def value(program, bench, counter):
    b = medians.get((program, bench))
    if b is None:
        return None
    if counter:
        v = b.get(counter)
        return None if v is None or v < 0 else float(v)
    return float(b["cpu_time"]) * scale[b.get("time_unit", "ns")]

def show(v, counter):
    if v is None:
        return "-"
    if counter in ("ms_per_solve", "ms_per_item", "ms_per_frame", "ms_per_call"):
        return "%.3g ms" % v
    if counter == "s_to_cost":
        return "%.3g s" % v
    for unit, f in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if v >= f:
            return "%.3g %s" % (v / f, unit)
    return "%.3g ns" % (v / 1e-9)

print("Machine load at start: %s (%s cores); pinned to core %s; medians of %s repetitions, CPU time"
      % (load, cores, cpu, reps))
lines = []
for row in open(os.path.join(out, "rows.txt")).read().splitlines():
    program, ours, ref, workload, counter = (row.split("|") + [""] * 5)[:5]
    a, b = value(program, ours, counter), value(program, ref, counter)
    ratio = "%.2f" % (a / b) if a is not None and b else "-"
    label = workload + (" [%s]" % counter if counter else "")
    lines.append((label, show(a, counter), show(b, counter), ratio, ref))
for row in open(os.path.join(out, "extra.txt")).read().splitlines():
    label, a, b, ref = row.split("|")
    a, b = float(a), float(b)
    lines.append((label, show(a, ""), show(b, ""), "%.2f" % (a / b), ref))
w = max(len(l[0]) for l in lines + [("workload",)])
print("%-*s  %12s  %12s  %7s  %s" % (w, "workload", "ours", "reference", "ratio", "reference benchmark"))
for label, a, b, ratio, ref in lines:
    print("%-*s  %12s  %12s  %7s  %s" % (w, label, a, b, ratio, ref))
PY
