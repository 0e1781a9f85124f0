// Shared fixtures of the multiview keyframe tests: the device's two-fisheye rig as a calibration
// (Kannala-Brandt, 10 cm baseline), a reconstruction in multiview mode bound to a map and its
// graph, fisheye inputs at given poses, and the reach into the object's private stages.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/config/config.h"
#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/surface/surface_reconstruction.h"

#include <Eigen/Geometry>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sr {
// Reads and replaces what the object keeps private. Every call that touches the keyframes or the
// multiview graph is made while the workers are idle.
struct SurfaceReconstructionAccess {
    static void setDepth(SurfaceReconstruction& s, MultiviewDepthFunction f) {
        s.multiviewDepth = std::move(f);
    }
    static void setClock(SurfaceReconstruction& s, std::function<double()> clock) { s.throttleClock = std::move(clock); }
    // Before the first item of the stage only: the function is read by the worker's thread.
    static void interceptMeshing(SurfaceReconstruction& s, std::function<void(MeshingData&)> f) {
        s.meshingWorker.setFunction(std::move(f));
    }
    // A meshing item queued as the multiview and ToF stages queue theirs.
    static void queueMeshing(SurfaceReconstruction& s, const MeshingData& item) { s.meshingWorker.process(item); }
    static void interceptInstant(SurfaceReconstruction& s, std::function<void(InstantData&)> f) {
        s.instantWorker.setFunction(std::move(f));
    }
    static void queue(SurfaceReconstruction& s, const InputDataMultiview& item) { s.multiviewWorker.process(item); }
    static void seed(SurfaceReconstruction& s, KeyframeMap keyframes, std::int32_t nextId) {
        s.keyframes = std::move(keyframes);
        s.nextKeyframeId = nextId;
    }
    // The stage's body on the caller's thread (the multiview worker idle).
    static void updateSlamMultiview(SurfaceReconstruction& s, InputDataMultiview& item) { s.updateSlamMultiview(item); }
    static void restore(SurfaceReconstruction& s, KeyframeMap keyframes, std::int32_t nextId, PoseGraph graph) {
        s.keyframes = std::move(keyframes);
        s.nextKeyframeId = nextId;
        s.multiviewGraph = std::move(graph);
    }
    static const KeyframeMap& keyframes(const SurfaceReconstruction& s) { return s.keyframes; }
    static std::int32_t nextId(const SurfaceReconstruction& s) { return s.nextKeyframeId; }
    static const PoseGraph& graph(const SurfaceReconstruction& s) { return s.multiviewGraph; }
    static const std::vector<CameraInImu>& cameras(const SurfaceReconstruction& s) { return s.multiviewCameras; }
};
}  // namespace sr

namespace multiview_test {

using Access = sr::SurfaceReconstructionAccess;

struct RigSpec {
    int width = 640, height = 400;
    double focal = 260.0;
    double baseline = 0.1;
};

// Camera 0 is the body; camera 1 sits baseline metres along camera 0's x axis. Equidistant
// Kannala-Brandt (all k zero), principal point at the image centre.
inline std::shared_ptr<CalibrationXModel> fisheyeCalibration(const RigSpec& rig = {}) {
    auto c = std::make_shared<CalibrationXModel>(2);
    const float k[10] = {float(rig.width), float(rig.height), float(rig.focal), float(rig.focal),
                         0.5f * float(rig.width - 1), 0.5f * float(rig.height - 1), 0, 0, 0, 0};
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (std::size_t i = 0; i < 2; ++i) {
        c->setK(i, int(fq::CameraModelTypeCodes::KBCM), k, 10);
        c->setR(i, R, 9);
        const float T[3] = {float(i) * float(rig.baseline), 0, 0};
        c->setT(i, T, 3);
    }
    return c;
}

struct Outputs {
    bool reconstruction = true, planes = false, instant = false, instantPlanes = false;
};

inline Config multiviewConfig(const Outputs& o = {}, const RigSpec& rig = {}) {
    Config c;
    c.fisheyes_calibration = fisheyeCalibration(rig);
    c.surface_use_fisheyes = true;
    c.surface_enable_reconstruction = o.reconstruction;
    c.surface_enable_planes = o.planes;
    c.surface_enable_instant_reconstruction = o.instant;
    c.surface_enable_instant_planes = o.instantPlanes;
    c.surface_enable_texturing = false;
    return c;
}

inline Eigen::Matrix3d turn(double degrees) {
    // About the camera's y axis (down): the optical axis swings by the angle.
    return Eigen::AngleAxisd(degrees * 3.14159265358979323846 / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

inline w::PoseT pose(const Eigen::Vector3d& t, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity(), double time = 0) {
    w::PoseT p;
    p.R = R;
    p.t = t;
    p.time = time;
    return p;
}

// A frame of the given size, a pattern that is not constant along rows.
inline w::Frame frameOf(int width, int height, std::uint8_t seed = 0) {
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::size_t(width) * std::size_t(height)]);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::uint8_t((x * 7 + y * 13 + seed) & 0xFF);
    w::Frame f;
    f.image = fqMat(height, width, 0, std::shared_ptr<const std::uint8_t>(bytes, bytes.get()));
    return f;
}

// An input at the pose observing the ids, one frame per camera.
inline sr::InputDataMultiview input(const w::PoseT& bodyPose, const std::vector<std::uint32_t>& ids = {},
                                    const RigSpec& rig = {}, int frames = 2) {
    sr::InputDataMultiview item;
    item.result.pose = bodyPose;
    item.result.nb_inliers = 100;
    for (int j = 0; j < frames; ++j) item.result.frames.frames.push_back(frameOf(rig.width, rig.height, std::uint8_t(j)));
    item.result.ranges.resize(std::size_t(frames));
    item.result.i3ds = ids;
    item.result.inlier_ranges.push_back(w::Range(0, 0, 0, ids.size()));
    item.points.assign(ids.size(), Eigen::Vector3d(0, 0, 2));
    return item;
}

// A keyframe with its body pose only.
inline std::shared_ptr<sr::Keyframe> poseOnly(std::int32_t id, const w::PoseT& bodyPose) {
    auto k = std::make_shared<sr::Keyframe>();
    k->id = id;
    k->bodyPose = bodyPose;
    return k;
}

// The tangent-plane seam replaced: counts its calls, records the ids, and gives an image of the
// reference size with every cell holding a plane 2 m ahead.
struct CountingDepth {
    std::mutex mutex;
    std::vector<std::int32_t> ids;
    std::vector<std::size_t> keyframeCounts;

    sr::MultiviewDepthFunction function() {
        return [this](const std::vector<sr::CameraInImu>&, const sr::MultiviewPoints&, const ResultLoc&, const PoseGraph&,
                      sr::MultiviewKeyframes keyframes, std::int32_t id, const sr::MultiviewPreProcessingConfig& s) {
            const auto& image = keyframes.at(id)->images.at(0);
            sr::TangentPlanes tp(image.width, image.height, 2 * s.rectHalfSize + 1);
            for (auto& p : tp.planes) {
                p.point = Eigen::Vector3f(0, 0, 2);
                p.normal = Eigen::Vector3f(0, 0, -1);
                p.radius = 0.05f;
            }
            tp.planeCount = std::int32_t(tp.planes.size());
            std::lock_guard<std::mutex> lock(mutex);
            ids.push_back(id);
            keyframeCounts.push_back(keyframes.size());
            return tp;
        };
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids.size();
    }
};

}  // namespace multiview_test
