// The residuals that tie ToF depth keyframes to each other and to the visual map: plane-to-plane
// residuals between tangent-plane images, point-to-plane residuals of map points, and their builders.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/surface/keyframe.h"
#include "slam/surface/tangent_planes.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class Solution;
class PoseGraph;

namespace sr {

// Angle in radians between the optical axes (third columns) of two rotations; roll about the axis
// does not count.
double pitch_yaw_diff(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2);

// Plane-to-plane residual of a source plane (source camera frame, source pose T) against a target
// plane (target camera frame, target pose Tt): (signed distance of the source point to the target
// plane in metres, 0.05 · angle between the normals), so one radian weighs as five centimetres.
Eigen::Vector2d planeToPlaneResidual(const TangentPlane& source, const fq::Transform_<double>& T,
                                     const TangentPlane& target, const fq::Transform_<double>& Tt);

// Pose blocks are fq::Transform_<double> (camera to world). Every functor returns true; where the
// geometry fails it gives its fallback. A camera-frame point is projected only when its z exceeds
// 0.05 m. The referenced planes, images, poses and models outlive it.

// Finds the target plane at evaluation time by projecting the source point into the target.
struct ReprojectionTpTp {
    const TangentPlane* plane = nullptr;
    const TangentPlanes* target = nullptr;
    fq::Transform_<double> targetPose;
    const fq::CameraModel_<double>* model = nullptr;
    Eigen::Vector2d fallback = Eigen::Vector2d::Zero();

    ReprojectionTpTp(const TangentPlane& plane_, const TangentPlanes& target_, const fq::Transform_<double>& targetPose_,
                     const fq::CameraModel_<double>* model_, const Eigen::Vector2d& fallback_);
    bool operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& residual) const;
};

// The target plane is chosen once, at construction, from the source pose given then.
struct ReprojectionTpTpFixedAssoc {
    const TangentPlane* plane = nullptr;
    fq::Transform_<double> targetPose;
    Eigen::Vector2d fallback = Eigen::Vector2d::Zero();
    const TangentPlane* matched = nullptr;

    ReprojectionTpTpFixedAssoc(const TangentPlane& plane_, const TangentPlanes& target, const fq::Transform_<double>& pose,
                               const fq::Transform_<double>& targetPose_, const fq::CameraModel_<double>* model,
                               const Eigen::Vector2d& fallback_);
    // With the target plane already chosen (or none).
    ReprojectionTpTpFixedAssoc(const TangentPlane& plane_, const fq::Transform_<double>& targetPose_,
                               const Eigen::Vector2d& fallback_, const TangentPlane* matched_)
        : plane(&plane_), targetPose(targetPose_), fallback(fallback_), matched(matched_) {}
    // Evaluated only when matched is set.
    bool operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& residual) const;
};

// Signed distance (metres) of a map point to the depth keyframe's plane it projects onto.
struct ErrorVisionP3dVsTofDepth {
    const TangentPlanes* planes = nullptr;
    const fq::CameraModel_<double>* model = nullptr;
    double fallback = 0.0;

    ErrorVisionP3dVsTofDepth(const TangentPlanes& planes_, const fq::CameraModel_<double>* model_, double fallback_)
        : planes(&planes_), model(model_), fallback(fallback_) {}
    bool operator()(const fq::Transform_<double>& pose, const Eigen::Vector3d& point, double& residual) const;
    // Also, when a plane was found, cosine = the cosine between the plane's normal and the reversed
    // viewing direction of its point (1 facing the camera); otherwise cosine is left alone.
    bool check(const fq::Transform_<double>& pose, const Eigen::Vector3d& point, double& residual, float& cosine) const;
};

// The same with the keyframe's pose held fixed in the functor.
struct ErrorVisionP3dVsFixedTofDepth {
    const TangentPlanes* planes = nullptr;
    const fq::CameraModel_<double>* model = nullptr;
    fq::Transform_<double> pose;
    double fallback = 0.0;

    ErrorVisionP3dVsFixedTofDepth(const TangentPlanes& planes_, const fq::CameraModel_<double>* model_,
                                  const fq::Transform_<double>& pose_, double fallback_)
        : planes(&planes_), model(model_), pose(pose_), fallback(fallback_) {}
    bool operator()(const Eigen::Vector3d& point, double& residual) const;
    bool check(const Eigen::Vector3d& point, double& residual, float& cosine) const;
};

// Each entry: the functor and its parameter blocks (pose into a keyframe's depthPose, point into
// the map's points).
using RegistrationFunctors = std::vector<std::pair<ReprojectionTpTpFixedAssoc, fq::Transform_<double>*>>;
struct VisionLinkingFunctors {
    std::vector<std::tuple<ErrorVisionP3dVsTofDepth, fq::Transform_<double>*, Eigen::Vector3d*>> free;
    std::vector<std::pair<ErrorVisionP3dVsFixedTofDepth, Eigen::Vector3d*>> fixed;
    std::size_t size() const { return free.size() + fixed.size(); }
};

using KeyframeMap = std::map<std::int32_t, std::shared_ptr<Keyframe>>;
using SnapshotMap = std::map<std::int32_t, SafeKeyframe>;

// The residual of ReprojectionTpTpFixedAssoc from its fields: against matched, or the fallback
// without one or when the residual is not a number (then reported on standard error).
void fixed_association_residual(const TangentPlane& plane, const TangentPlane* matched,
                                const fq::Transform_<double>& targetPose, const Eigen::Vector2d& fallback,
                                const fq::Transform_<double>& pose, Eigen::Vector2d& residual);

// The associations behind the residuals of make_registration_functors, in the same order, each
// with its source plane, its target plane, the target's pose (an index into poses) and its fallback;
// evaluated by fixed_association_residual at the source frame's pose, they are those residuals.
struct PlaneAssociations {
    struct Entry {
        const TangentPlane* plane;
        const TangentPlane* matched;
        std::uint32_t pose;
        Eigen::Vector2d fallback;
    };
    std::vector<fq::Transform_<double>> poses;
    std::vector<Entry> entries;
};

// Associates every valid plane of current with the keyframes of counters (at the snapshot poses)
// and appends a residual per association below 5 cm and 30°, its fallback twice its start value.
// With previous, a plane no keyframe takes is tied to previous instead (not counted). Adds 1 to
// counters[k] per association with k. Returns (planes associated with at least one keyframe,
// planes whose only keyframe candidates were rejected; the latter counted only with previous).
// An id of counters missing from keyframes or snapshots is skipped with one WARNING.
std::pair<int, int> make_registration_functors(RegistrationFunctors& out, const KeyframeMap& keyframes,
                                               const SnapshotMap& snapshots, std::map<std::int32_t, std::int32_t>& counters,
                                               const std::shared_ptr<Keyframe>& previous, Keyframe& current,
                                               const std::shared_ptr<fq::CameraModel_<double>>& model);
// Working memory of associate_planes, kept by a caller that associates many frames in a row so
// that each call reuses the last one's buffers.
struct AssociationBuffers {
    struct Source {
        const TangentPlane* plane;
        Eigen::Vector3d point;   // world frame
        Eigen::Vector3d normal;  // world frame
    };
    // A source plane that landed on a valid plane of a target with a residual that is a number.
    struct Landing {
        std::uint32_t source;
        bool accepted;  // within 5 cm and 30°
        const TangentPlane* matched;
        Eigen::Vector2d r;
    };
    std::vector<Source> sources;
    std::vector<std::vector<Landing>> landings;  // per target, in source order
    std::vector<double> inFront, pixels;
    std::vector<std::uint32_t> which, labels;
};

// The same associations without building the functors; appends to out.
std::pair<int, int> associate_planes(PlaneAssociations& out, const KeyframeMap& keyframes, const SnapshotMap& snapshots,
                                     std::map<std::int32_t, std::int32_t>& counters,
                                     const std::shared_ptr<Keyframe>& previous, const Keyframe& current,
                                     const std::shared_ptr<fq::CameraModel_<double>>& model,
                                     AssociationBuffers& buffers);

// Point-to-plane residuals of the map's inlier observations in the keyframes of keyframeSet ∪
// keyframeList: free-pose residuals for the updated depth keyframes, fixed-pose ones for their
// neighbours and for depth keyframes within 5 m of a keyframe of keyframeSet. Only observations
// made within 30 % of the point's distance from the depth keyframe count. Entries without any
// residual are removed. Missing ids are skipped with one WARNING each.
void make_registration_vision_linking_functors(std::map<std::int32_t, VisionLinkingFunctors>& out,
                                               KeyframeMap& keyframes, const std::map<std::int32_t, std::int32_t>& updated,
                                               const std::shared_ptr<fq::CameraModel_<double>>& model, Solution& map,
                                               const PoseGraph& graph, const std::set<int>& keyframeSet,
                                               const std::vector<std::uint32_t>& keyframeList, const Config& config);

}  // namespace sr
