// sr::SurfaceReconstructionConfig: every setting of the surface reconstruction, built from the
// SLAM configuration's thirteen "surface_" keys and fixed values, with the ToF and multiview parts.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/surface/image_unwarpper.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sr {

// Depth pre-processing of ToF frames; depths in metres along the optical axis.
struct TofPreProcessingConfig {
    float tofMinDepth = 0.2f;
    float tofMaxDepth = 7.0f;
    // A pixel with a 4-neighbour nearer by more than this is dropped.
    float tofDepthJump = 0.08f;
    // Only pixels whose row and column are multiples of it keep their 3-D point; at least 1.
    std::int32_t tofDecimation = 1;
};

// Depth from the fisheye keyframes (tangent planes of 2·rectHalfSize + 1 pixel cells).
struct MultiviewPreProcessingConfig {
    std::int32_t rectHalfSize = 3;
    float minDepth = 0.2f;
    float maxDepth = 5.0f;
    float maxNormalAngleDeg = 75.0f;
    float depthStep = 0.01f;
    float planeDistanceMax = 0.15f;
    float minSimilarity = 0.7f;
    float ambiguityMargin = 0.02f;
    std::uint64_t maxViews = 3;
    std::uint64_t minViews = 2;
    float minBaseline = 0.1f;
    float maxDepthUncertainty = 0.2f;
    float depthIntervalDone = 0.05f;
    bool useOtherKeyframePlanes = false;
    bool secondSeeding = false;
    bool compareWithNearestView = true;
    std::int32_t filterPasses = 2;
    bool optimizeDepthAndNormals = false;
    bool fillPlanarHoles = true;
    float maxHolePercent = 4.0f;
    // One per fisheye camera, in camera order; filled by the reconstruction object.
    std::vector<ImageUnwarpper> unwarpers;
};

// Lengths in metres, angles in degrees unless named otherwise; the angle gaps of the ToF
// keyframe logic are fractions of depthFieldOfView. A copy shares depthModel and the texture
// models and owns its maps, rig and unwarpers.
struct SurfaceReconstructionConfig {
    Config slamConfig;
    TofPreProcessingConfig tof;
    MultiviewPreProcessingConfig multiview;
    bool useFisheyes = false;
    std::int32_t frameBufferSize = 15;
    std::int32_t maxRegistrationKeyframes = 4;
    double minRegistrationCompleteness = 0.1;
    double minBufferCompleteness = 0.1;
    double preselectMaxDistance = 3.0;
    double preselectMaxAngle = 0.95;
    double keyframeOverlap = 0.7;
    double keyframeOneToOne = 0.5;
    double keyframeDistanceGap = 0.1;
    double keyframeAngleGap = 0.1;
    double forceDistanceGap = 0.3;
    double forceAngleGap = 0.4;
    double forceOverlap = 0.5;
    double forceOneToOne = 0.3;
    double minCandidateOverlap = 0.0;
    double keyframeDistance = 0.3;
    double keyframeAngle = 40.0;
    double voxelSize = 0.1;
    std::int32_t blockVoxels = 5;
    bool multiresolutionMesh = false;
    bool mobileObjects = false;
    double minMatchRatio = 0.8;
    bool meshDecimation = true;
    bool texturing = false;
    std::int32_t textureCellVoxels = 6;
    bool textureOptimization = true;
    float texturePlaneTolerance = 0.05f;
    bool fastTexturing = true;
    bool fisheyeTexturing = true;
    bool enablePlanes = false;
    float planeSeedRadius = 0.3f;
    float planeAssociationRadius = 5.0f;
    float planeMaxAngle = 60.0f;
    float planeMaxDistance = 0.05f;
    float planeMinArea = 0.25f;
    bool enableInstantReconstruction = true;
    bool enableInstantPlanes = true;
    MultiCameras cameras;
    // Depth camera to body (IMU).
    fq::Transform_<double> depthExtrinsic;
    std::shared_ptr<fq::CameraModel_<double>> depthModel;
    // By texture image width: camera to body, model, colour rig.
    std::map<std::int32_t, fq::Transform_<double>> textureExtrinsics;
    std::map<std::int32_t, std::shared_ptr<fq::CameraModel_<float>>> textureModels;
    std::map<std::int32_t, fq::MultiCameras_<float>> textureRigs;
    // Horizontal, radians; 50° until the reconstruction object takes it from the depth model.
    double depthFieldOfView = 0.8726646259971648;

    // The keyed fields from config. A depth key above 0 replaces both modes' bound (0 or below
    // keeps ToF 0.2-7.0 m and multiview 0.2-5.0 m). A decimation below 1 becomes 1 (one WARNING);
    // a voxel size that is not a positive finite number throws std::invalid_argument
    // "surface_min_voxel_size must be positive", as every later stage divides by it.
    explicit SurfaceReconstructionConfig(const Config& config);
};

}  // namespace sr
