// Accuracy figures of a tangent-plane image against per-pixel truth: relative depth errors,
// coverage of the truth pixels, cell normal angles, and a comparison with another depth image.
#pragma once

#include "slam/surface/tangent_planes.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace wq::test {

inline double median_of(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}
inline double percentile_of(std::vector<double> v, double q) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

struct DepthFigures {
    double medianError = 0, p90Error = 0, coverage = 0, medianNormalDeg = 0;
};

// Over the pixels frame or more from the border whose truth lies in [0.2, 5] m; truth depths are
// along the unit ray, normals in the camera frame (zero for none).
inline DepthFigures depth_figures(const sr::TangentPlanes& tp, const std::vector<float>& truthDepth,
                                  const std::vector<Eigen::Vector3f>& truthNormal, int frame = 0) {
    std::vector<double> errors;
    std::size_t truth = 0;
    for (int y = frame; y < tp.height - frame; ++y)
        for (int x = frame; x < tp.width - frame; ++x) {
            const std::size_t i = std::size_t(y) * tp.width + x;
            const float t = truthDepth[i];
            if (!(t >= 0.2f && t <= 5.0f)) continue;
            ++truth;
            if (!tp.points[i].isZero()) errors.push_back(std::abs(tp.points[i].norm() - t) / t);
        }
    std::vector<double> angles;
    for (std::uint32_t k = 0; k < tp.planes.size(); ++k) {
        if (!tp.planes[k].valid()) continue;
        const Eigen::Vector2i c = tp.getRectCenterPixel(k);
        const Eigen::Vector3f n = truthNormal[std::size_t(c.y()) * tp.width + c.x()];
        if (n.isZero()) continue;
        angles.push_back(std::acos(std::clamp(double(n.dot(tp.planes[k].normal)), -1.0, 1.0)) * 180 / M_PI);
    }
    return {median_of(errors), percentile_of(errors, 0.9),
            double(errors.size()) / double(std::max<std::size_t>(1, truth)), median_of(angles)};
}

// Median relative errors of ours and of the other depth image (NaN where none) on the pixels
// both give, and how many those are.
struct SharedErrors {
    double ours = 0, theirs = 0;
    std::size_t pixels = 0;
};
inline SharedErrors shared_errors(const sr::TangentPlanes& tp, const std::vector<float>& other,
                                  const std::vector<float>& truthDepth) {
    std::vector<double> ours, theirs;
    for (std::size_t i = 0; i < tp.points.size(); ++i) {
        const float t = truthDepth[i];
        if (!(t >= 0.2f && t <= 5.0f) || tp.points[i].isZero() || !std::isfinite(other[i])) continue;
        ours.push_back(std::abs(tp.points[i].norm() - t) / t);
        theirs.push_back(std::abs(other[i] - t) / t);
    }
    return {median_of(ours), median_of(theirs), ours.size()};
}

}  // namespace wq::test
