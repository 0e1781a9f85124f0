// fq::TagDetector: the AprilTag detector of the SLAM library; here only its detection record, which
// the map's tag observations are built from.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>

namespace fq {

class TagDetector {
public:
    // One detected tag: its code, its four corner pixels in the detector's order, its score.
    struct TagDetection {
        std::int32_t id = 0;
        std::array<Eigen::Vector2d, 4> corners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                                               Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
        double score = 0.0;
    };
};

}  // namespace fq
