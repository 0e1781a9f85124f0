#include "slam/features/detectors/apriltag/pattern_pose.h"

#include "slam/geometry/p3p.h"
#include "slam/impl/log/logger.h"

#include <cmath>
#include <exception>
#include <stdexcept>

namespace fq::apriltag {

namespace {

// The corner set of camera c, with the bound test of a rig camera and of its entry.
const CornerSet& corner_set(const CornerSets& corners, std::size_t c) { return corners.at(c); }

Eigen::Vector3d in_camera(const Eigen::Vector3d& x, const Transform_<double>& extrinsic) {
    return extrinsic.R.transpose() * (x - extrinsic.t);
}

}  // namespace

bool calculate_residual(std::uint64_t k, const SquareTag& tag, const Eigen::Vector2d& observed,
                        const Transform_<double>& extrinsic, const CameraModel_<double>& model, Eigen::Vector2d& r) {
    const Eigen::Vector3d p = in_camera(tag.world_coordinate(k), extrinsic);
    Eigen::Vector2d uv;
    const bool ok = model.project(p.data(), uv.data());
    r = uv - observed;
    return ok;
}

bool CF_PATTERN_POSE::operator()(const Transform_<double>&, Eigen::Vector2d& residual) const {
    return calculate_residual(corner_index, *tag, observed, extrinsic, *model, residual);
}

Cost residual_pattern(const std::pair<SquareTag, bool>& tag, const CornerSets& corners,
                      const MultiCameras_<double>& rig) {
    double sum = 0.0, count = 0.0;
    if (!tag.second) return {sum, count};
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const CornerSet& set = corner_set(corners, i);
        const Camera_<double>& camera = rig.cameras[i];
        for (std::size_t k = 0; k < 4; ++k) {
            const Eigen::Vector3d p = in_camera(tag.first.world_coordinate(k), camera);
            Eigen::Vector2d uv;
            if (!camera.model->project(p.data(), uv.data())) continue;
            sum += (uv - set[k]).squaredNorm();
            count += 1.0;
        }
    }
    return {sum, count};
}

Cost optimise_pattern_pose(SquareTag& tag, const CornerSets& corners, const MultiCameras_<double>& rig) {
    PatternSolver solver(-1.0, 100, 0.999999999, 1e-16);
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const CornerSet& set = corner_set(corners, i);
        for (std::uint64_t k = 0; k < 4; ++k)
            solver.add(CF_PATTERN_POSE{k, &tag, set[k], rig.cameras[i], rig.cameras[i].model.get()}, &tag.pose);
    }
    try {
        solver.solve(PatternLdlt(), lma::default_callbacks_for_solver());
    } catch (const std::exception&) {
        FQ_LOG(fq::log::ERROR) << "ERROR: Something wrong in optimise_pattern_pose() function!!! "
                               << "slam/features/detectors/apriltag/tag_detector:" << 82;
    }
    double sum = 0.0, count = 0.0;
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const CornerSet& set = corner_set(corners, i);
        for (std::uint64_t k = 0; k < 4; ++k) {
            Eigen::Vector2d r;
            if (!calculate_residual(k, tag, set[k], rig.cameras[i], *rig.cameras[i].model, r)) continue;
            sum += r.squaredNorm();
            count += 1.0;
        }
    }
    return {sum, count};
}

bool init_pattern_w_P3P(SquareTag& tag, const CornerSets& corners, const MultiCameras_<double>& rig,
                        const std::uint64_t& c, double max_rms) {
    const Camera_<double>& camera = rig.camera(c);
    const CornerSet& q = corner_set(corners, c);
    std::array<Eigen::Vector3d, 4> rays;
    for (std::size_t k = 0; k < 4; ++k) {
        if (!camera.model->raytrace(q[k].data(), rays[k].data())) {
            FQ_LOG(fq::log::VERBOSE) << "Failed to init tag pose from detections (P3P not all ok)";
            return false;
        }
    }
    static constexpr std::array<std::array<int, 3>, 4> triples{{{0, 1, 2}, {0, 1, 3}, {0, 3, 2}, {3, 1, 2}}};
    int results = 0;
    double best_sum = 0.0;
    Transform_<double> best_pose;
    for (const auto& triple : triples) {
        Transform_<double> candidates[4];
        const auto& o = tag.corners;
        w::solve_p3p<double>(o[triple[0]], o[triple[1]], o[triple[2]], rays[triple[0]], rays[triple[1]],
                             rays[triple[2]], candidates);
        bool found = false;
        double triple_sum = 0.0;
        Transform_<double> triple_pose;
        for (const Transform_<double>& C : candidates) {
            const Transform_<double> T = camera * C.inverse();
            SquareTag scored = tag;
            scored.pose = T;
            const Cost s = residual_pattern({scored, true}, corners, rig);
            if (s.second < 4 || !(s.first < 1e20)) continue;
            if (!found || s.first < triple_sum) {
                found = true;
                triple_sum = s.first;
                triple_pose = T;
            }
        }
        if (!found) continue;
        if (results == 0 || triple_sum < best_sum) {
            best_sum = triple_sum;
            best_pose = triple_pose;
        }
        ++results;
    }
    if (results < 4) {
        FQ_LOG(fq::log::VERBOSE) << "Failed to init tag pose from detections (" << results << ")";
        return false;
    }
    tag.pose = best_pose;
    const auto [sum, count] = optimise_pattern_pose(tag, corners, rig);
    if (std::isnan(sum) || std::isnan(count)) {
        FQ_LOG(fq::log::VERBOSE) << "Failed to init tag pose from detections because refine: " << sum << " " << count;
        return false;
    }
    const double rms = std::sqrt(sum / count);
    // A refinement that left no corner projecting gives 0/0: refused like a large RMS.
    if (!(rms <= max_rms)) {
        FQ_LOG(fq::log::VERBOSE) << "Failed to init tag pose from detections because RMS " << rms << ">" << max_rms;
        return false;
    }
    return true;
}

bool init_pattern(SquareTag& tag, const CornerSets& corners, const MultiCameras_<double>& rig, double max_rms) {
    for (std::uint64_t c = 0; c < rig.size(); ++c)
        if (init_pattern_w_P3P(tag, corners, rig, c, max_rms)) return true;
    return false;
}

}  // namespace fq::apriltag
