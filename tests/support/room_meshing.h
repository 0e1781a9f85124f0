// The rendered room meshed: ToF frames along the renderer's path through reconstruction objects in
// direct mode (true poses) and optionally Open3D's scalable TSDF, and a mesh's figures against the room.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/config/config.h"
#include "tests/support/tof_scene.h"

#include <fq/slam_outputs.h>

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wq::test {

// Reconstruction on (the other outputs and texturing off), no map hand-off, the given voxel size.
Config roomMeshingConfig(const fq::CameraModel_<double>& model, double voxelSize);

// A triangle list in the world frame, metres.
struct TriangleSoup {
    std::vector<Eigen::Vector3f> vertices;
    std::vector<Eigen::Vector3i> triangles;

    // Every block's triangles; vertex indices stay within their block.
    static TriangleSoup of(const fq::Surfaces& surfaces);
    double area() const;
};

struct RoomMeshingRun {
    TofScene scene = TofScene::defaultRoom();
    std::shared_ptr<fq::CameraModel_<double>> model = tofVgaModel();
    TofNoise noise;
    int frames = 300;
    // The object ignores frames within a second of the map's first pose (t = 0).
    double t0_s = 1.0;
    // 300 frames at 15 Hz go once round the 20 s loop (tofPathPose about pathCentre).
    double rate_hz = 15.0;
    Eigen::Vector3d pathCentre = Eigen::Vector3d(3.0, 2.5, 0.0);
    // One object per size, each fed every frame.
    std::vector<double> voxelSizes{0.05};
    // Also one Open3D ScalableTSDFVolume per size (truncation 3 voxels, no colour), fed every frame.
    bool open3dReference = false;
    // Pixel stride of the seen surface (TofRenderer::seenSurface) gathered over the frames.
    int seenStride = 16;
};

struct RoomMeshes {
    // Per voxel size, in the run's order: getSurface() after the last frame, and its keyframes.
    std::vector<std::shared_ptr<const fq::Surfaces>> surfaces;
    std::vector<std::size_t> keyframes;
    // Per voxel size: the frame indices of the keyframes, ascending.
    std::vector<std::vector<int>> keyframeFrames;
    // Per voxel size when asked: Open3D's ExtractTriangleMesh after the same frames.
    std::vector<TriangleSoup> open3d;
    // The same from the frames that became the object's keyframes alone: like with like.
    std::vector<TriangleSoup> open3dKeyframes;
    // The noise-free world points the frames saw.
    std::vector<Eigen::Vector3d> seen;
};

// Frame k is rendered at t0 + k / rate with noise stream k, pushed to every object with its true
// pose and waited for (waitUntilIdle) before the next push; Open3D integrates it meanwhile.
// Throws std::runtime_error when an object does not settle within a minute.
RoomMeshes meshRenderedRoom(const RoomMeshingRun& run);

struct MeshFigures {
    std::size_t triangles = 0;
    // Over points drawn uniformly on the triangles: |distance| to the scene's surface, metres.
    double meanDistance = 0.0;
    double p95Distance = 0.0;
    // Share of the seen points within one voxel of the mesh (Open3D's RaycastingScene distance).
    double completeness = 0.0;
};

MeshFigures meshFigures(const TriangleSoup& mesh, const TofScene& scene, const std::vector<Eigen::Vector3d>& seen,
                        double voxelSize, std::size_t samples = 100000, std::uint32_t seed = 1);

}  // namespace wq::test
