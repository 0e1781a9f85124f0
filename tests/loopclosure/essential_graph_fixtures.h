// The drifting circle of the essential-graph tests: 60 keyframes on a circle of 5 m, every
// measured step rotated by 0.5° of yaw and shifted by 1 cm, chained in one tree anchored at 0,
// with loops from the last keyframes to keyframe 0 measured from the truth.
#pragma once

#include "slam/core/rotation.h"
#include "slam/loopclosure/essential_graph.h"
#include "slam/map/solution.h"

#include <cmath>
#include <vector>

namespace wq::test {

struct DriftingCircle {
    Solution map;                  // drifted poses only
    std::vector<w::PoseT> truth;
    std::vector<fq::SpanningTree> trees;
    fq::LoopList loops;
};

inline fq::Transform_<double> yaw(double angle, const Eigen::Vector3d& t) {
    return {w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(0, angle, 0))), t};
}

inline DriftingCircle drifting_circle(int n = 60, std::vector<std::uint64_t> queries = {59, 58}) {
    DriftingCircle c;
    const double step = 2.0 * M_PI / n, radius = 5.0;
    for (int k = 0; k < n; ++k)
        c.truth.emplace_back(yaw(-k * step, Eigen::Vector3d(radius * std::sin(k * step), 0, radius * std::cos(k * step))),
                             0.1 * k);
    const fq::Transform_<double> drift = yaw(0.5 * M_PI / 180.0, Eigen::Vector3d(0.01, 0, 0));
    c.map.poses.push_back(c.truth[0]);
    for (int k = 1; k < n; ++k)
        c.map.poses.emplace_back(c.map.poses.back() * w::relative(c.truth[k - 1], c.truth[k]) * drift, 0.1 * k);
    fq::SpanningTree tree;
    tree.has_anchor = true;
    tree.anchor = 0;
    for (int k = 0; k < n; ++k) {
        tree.keyframes.insert(k);
        if (k > 0) tree.edges.push_back({std::uint64_t(k - 1), std::uint64_t(k), 100.0f});
    }
    c.trees.push_back(tree);
    c.map.fixed_poses.insert(0);
    for (const std::uint64_t q : queries) {
        fq::descriptors::LoopDetectorManager::Result r;
        r.keyframe = 0;
        r.localization.pose() = c.map.poses[0] * w::relative(c.truth[0], c.truth[q]);
        r.inliers = 100;
        c.loops[q].push_back(r);
    }
    return c;
}

inline double rotation_angle_deg(const fq::Transform_<double>& a, const fq::Transform_<double>& b) {
    const double c = std::clamp(((a.R.transpose() * b.R).trace() - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

}  // namespace wq::test
