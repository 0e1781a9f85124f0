// Tag corner factors of the bundle adjustment: the pixel residual of one tag corner seen by one
// rig camera of one keyframe, on the tag pose and/or the keyframe pose, and their builder.
#pragma once

#include "slam/features/detectors/apriltag/tag.h"
#include "slam/lma/solver.h"
#include "slam/lma/type_name.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Solution;
struct Config;

// Every factor points into the tag (its corners, held by the map objects), the rig camera and,
// for MinimiseTag, the keyframe pose (held by the map); they must outlive the solve. The residual
// is projected minus observed pixels (Tag::compute_residual), invalid behind the camera (depth
// below 0.01), when the model refuses the point or outside the image. The solver differentiates
// them by forward differences on the pose blocks.

// Tag pose and keyframe pose free, the tag's pose block first in memory.
struct MinimiseTagKF {
    const Tag* tag = nullptr;
    int corner = 0;  // 0 to 3
    Eigen::Vector2d observed = Eigen::Vector2d::Zero();
    const Camera* camera = nullptr;

    MinimiseTagKF(const Tag& tag_, int corner_, const Eigen::Vector2d& observed_, const Camera& camera_)
        : tag(&tag_), corner(corner_), observed(observed_), camera(&camera_) {}
    bool operator()(const fq::Transform_<double>& tag_pose, const fq::Transform_<double>& keyframe_pose,
                    Eigen::Vector2d& r) const;
};

// The same with the keyframe's pose block first in memory.
struct MinimiseTagKFInv : MinimiseTagKF {
    using MinimiseTagKF::MinimiseTagKF;
    bool operator()(const fq::Transform_<double>& keyframe_pose, const fq::Transform_<double>& tag_pose,
                    Eigen::Vector2d& r) const;
};

// Tag pose free, seen from a held keyframe pose.
struct MinimiseTag : MinimiseTagKF {
    const fq::Transform_<double>* keyframe_pose = nullptr;

    MinimiseTag(const Tag& tag_, int corner_, const Eigen::Vector2d& observed_, const Camera& camera_,
                const fq::Transform_<double>& keyframe_pose_)
        : MinimiseTagKF(tag_, corner_, observed_, camera_), keyframe_pose(&keyframe_pose_) {}
    bool operator()(const fq::Transform_<double>& tag_pose, Eigen::Vector2d& r) const;
};

// Keyframe pose free against a held tag pose (no builder makes it).
struct MinimiseNoTagKF {
    const Tag* tag = nullptr;
    const fq::Transform_<double>* tag_pose = nullptr;
    int corner = 0;
    Eigen::Vector2d observed = Eigen::Vector2d::Zero();
    const Camera* camera = nullptr;

    MinimiseNoTagKF(const Tag& tag_, const fq::Transform_<double>& tag_pose_, int corner_,
                    const Eigen::Vector2d& observed_, const Camera& camera_)
        : tag(&tag_), tag_pose(&tag_pose_), corner(corner_), observed(observed_), camera(&camera_) {}
    bool operator()(const fq::Transform_<double>& keyframe_pose, Eigen::Vector2d& r) const;
};

using TagFactors = lma::ListToFC<MinimiseTagKF, MinimiseTagKFInv, MinimiseTag>;

// For each family (ascending name) and each tag with observations: one MinimiseTagKF or
// MinimiseTagKFInv (by the address order of the two pose blocks) per corner of every camera of
// every free keyframe that saw it; a tag seen so then also gets one MinimiseTag per corner from
// its fixed keyframes: those of the neighbourhood that saw it, or, when they are fewer than 5,
// every other keyframe that saw it in the observation table's order up to 21. An observation
// whose keyframe is not a pose of the map, or whose camera count is not the rig's, is skipped.
// The config is not read.
void update_fc_tag(TagFactors& list, Solution& map, std::map<std::string, std::vector<Tag>>& tags,
                   const std::set<int>& free_keyframes, const std::set<int>& neighbourhood, const Config& config);

template <>
struct ttt::TypeName<MinimiseTagKF> {
    static constexpr std::string_view value = "MinimiseTagKF";
};
template <>
struct ttt::TypeName<MinimiseTagKFInv> {
    static constexpr std::string_view value = "MinimiseTagKFInv";
};
template <>
struct ttt::TypeName<MinimiseTag> {
    static constexpr std::string_view value = "MinimiseTag";
};
template <>
struct ttt::TypeName<MinimiseNoTagKF> {
    static constexpr std::string_view value = "MinimiseNoTagKF";
};
