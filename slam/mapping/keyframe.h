// The keyframe record of the older front end: its body pose, its feature records (pixel, linked
// point, inlier flag) and the per-camera ranges over them.
#pragma once

#include "slam/core/range.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

// One detected feature: its pixel, the index of its 3-D point in the front end's point list (−1
// for none) and whether the localisation kept it as an inlier.
struct KeyframeFeature {
    Eigen::Vector2d pixel = Eigen::Vector2d::Zero();
    std::int32_t i3d = -1;
    std::uint8_t inlier = 0;
};

// A keyframe: body-to-world pose, features, and per camera one w::Range (camera index, span of
// `features`).
struct Keyframe {
    fq::Transform_<double> pose;
    std::vector<KeyframeFeature> features;
    std::vector<w::Range> ranges;
};
