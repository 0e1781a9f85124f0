// The rendered ToF room meshed through the reconstruction object's incremental meshing (5 cm
// voxels, one keyframe per step, each step's blocks segmented), and the scene's faces as bounded
// rectangles (tests, benchmarks).
#pragma once

#include "slam/surface/surface_reconstruction.h"
#include "slam/surface/tof_tangent_planes.h"
#include "tests/support/tof_scene.h"
#include "tests/surface_tof/tof_fixture.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sr {
struct SurfaceReconstructionAccess {
    static void mesh(SurfaceReconstruction& s, MeshingData& item) { s.updateMeshIncremental(item); }
    static void segment(SurfaceReconstruction& s, PlaneSegmentationData& item) { s.updatePlaneSegmentation(item); }
    static void queue(SurfaceReconstruction& s, const PlaneSegmentationData& item) { s.planeSegmentationWorker.process(item); }
    static const PlaneSegmentation& planes(const SurfaceReconstruction& s) { return s.planeSegmentation; }
    static const std::unordered_map<std::uint64_t, std::shared_ptr<Surface>>& blocks(const SurfaceReconstruction& s) {
        return s.blockMeshes;
    }
};
}  // namespace sr

namespace plane_test {

// A face of the scene: the points q with normal·q = offset inside the box [lo, hi] (flat on the
// normal's axis); normal toward the free side.
struct SceneFace {
    Eigen::Vector3d normal;
    double offset = 0.0;
    Eigen::Vector3d lo, hi;
    double area() const {
        const Eigen::Vector3d e = hi - lo;
        return e.x() * e.y() + e.y() * e.z() + e.z() * e.x();  // one extent is 0
    }
    // Distance from p to the rectangle.
    double distance(const Eigen::Vector3d& p) const { return (p - p.cwiseMax(lo).cwiseMin(hi)).norm(); }
};

// The six faces of every box and of the room (axis-aligned primitives only).
inline std::vector<SceneFace> sceneFaces(const wq::test::TofScene& scene) {
    std::vector<SceneFace> faces;
    for (const wq::test::TofPrimitive& p : scene.primitives) {
        const bool room = p.kind == wq::test::TofPrimitive::Kind::Room;
        if (!room && p.kind != wq::test::TofPrimitive::Kind::Box) continue;
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
                SceneFace f;
                f.lo = p.lo;
                f.hi = p.hi;
                const double at = side == 0 ? p.lo[axis] : p.hi[axis];
                f.lo[axis] = f.hi[axis] = at;
                // Outward of a box; inward for the room.
                f.normal = Eigen::Vector3d::Zero();
                f.normal[axis] = (side == 0 ? -1.0 : 1.0) * (room ? -1.0 : 1.0);
                f.offset = f.normal[axis] * at;
                faces.push_back(f);
            }
    }
    return faces;
}

struct RoomMeshing {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofDefaultModel();
    // The renderer's default noise: depth noise, dropouts and flying pixels at depth steps.
    wq::test::TofRenderer renderer{wq::test::TofScene::defaultRoom(), model};
    std::unique_ptr<sr::SurfaceReconstruction> object;
    sr::MeshingData item;
    int next = 0;

    bool segmentSteps = false;
    std::vector<std::uint64_t> rebuilt;

    // segmentSteps: after each meshing step the object segments that step's blocks, on this
    // thread (its plane flag stays off, so that no worker runs and no timing decides which steps
    // are gathered into one).
    explicit RoomMeshing(bool segmentSteps_) : segmentSteps(segmentSteps_) {
        Config c = tof_test::tofConfig();
        c.surface_enable_planes = false;
        sr::SurfaceReconstructionConfig settings(c);
        settings.voxelSize = 0.05;
        object = std::make_unique<sr::SurfaceReconstruction>(settings, nullptr, nullptr);
        object->onSurface([this](std::shared_ptr<const fq::Surfaces> update) {
            for (const auto& [id, entry] : update->surfaces) rebuilt.push_back(id);
        });
    }

    // One keyframe at time t_s of the 20 s loop, meshed as the meshing worker would.
    void meshAt(double t_s) { meshFrom(wq::test::tofPathPose(t_s), t_s); }
    // A camera at `eye` looking at `target` (image y toward the floor).
    void meshLookingAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
        fq::Transform_<double> T;
        const Eigen::Vector3d z = (target - eye).normalized();
        const Eigen::Vector3d x = z.cross(Eigen::Vector3d::UnitZ()).normalized();
        T.R.col(0) = x;
        T.R.col(1) = z.cross(x);
        T.R.col(2) = z;
        T.t = eye;
        meshFrom(T, 20.0 + next);
    }
    void meshFrom(const fq::Transform_<double>& T_world_camera, double t_s) {
        const wq::test::TofFrame f = renderer.render(T_world_camera, std::uint32_t(next));
        auto kf = std::make_shared<sr::Keyframe>();
        kf->planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(f.asFrame()), model, object->settings().tof);
        kf->id = next++;
        kf->depthPose = w::PoseT(f.T_world_camera, t_s);
        kf->bodyPose = kf->depthPose;
        item.newKeyframe = kf;
        item.currentFrame = kf;
        item.keyframes[kf->id] = kf;
        item.safeKeyframes[kf->id] = sr::SafeKeyframe(*kf);
        rebuilt.clear();
        sr::SurfaceReconstructionAccess::mesh(*object, item);
        if (!segmentSteps) return;
        sr::PlaneSegmentationData planes;
        const auto& blocks = sr::SurfaceReconstructionAccess::blocks(*object);
        for (std::uint64_t id : rebuilt) planes.meshes[id] = blocks.at(id);
        sr::SurfaceReconstructionAccess::segment(*object, planes);
    }
    // count keyframes evenly over the loop.
    void meshLoop(int count) {
        for (int i = 0; i < count; ++i) meshAt(20.0 * i / count);
    }

    // The loop's 24 keyframes, then the two boxes from across the room, two views each.
    void meshRoomAndBoxes() {
        meshLoop(24);
        meshLookingAt({2.4, 2.6, 1.6}, {4.2, 1.2, 0.25});
        meshLookingAt({3.4, 2.9, 1.5}, {4.2, 1.2, 0.25});
        meshLookingAt({3.0, 2.4, 1.7}, {1.5, 3.8, 0.6});
        meshLookingAt({2.6, 2.0, 1.6}, {1.5, 3.8, 0.6});
    }

    // Every block mesh of the object (empty blocks left out).
    std::map<std::uint64_t, std::shared_ptr<sr::Surface>> blocks() const {
        std::map<std::uint64_t, std::shared_ptr<sr::Surface>> out;
        for (const auto& [id, mesh] : sr::SurfaceReconstructionAccess::blocks(*object))
            if (mesh) out[id] = mesh;
        return out;
    }
};

}  // namespace plane_test
