#include "slam/features/detectors/apriltag/pattern_pose.h"

#include "slam/geometry/p3p.h"
#include "slam/impl/log/logger.h"

#include <Eigen/LU>

#include <array>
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

// A candidate is a real solution of the three-point problem only when its rotation is proper and
// the three object points lie along their own bearings, in front of the camera. The real parts of
// complex roots give neither: their matrices are not rotations (determinants such as 1.1 were
// seen) or they miss the bearings. 1e-6 on the rotation is far above rounding; 1e-4 rad on a
// bearing is a tenth of a pixel at f = 500 px, so a near-double root that rounding split into a
// complex pair still passes.
bool is_real_p3p_solution(const Transform_<double>& C, const std::array<Eigen::Vector3d, 3>& object,
                          const std::array<Eigen::Vector3d, 3>& rays) {
    if (!C.R.allFinite() || !C.t.allFinite()) return false;
    if ((C.R.transpose() * C.R - Eigen::Matrix3d::Identity()).norm() > 1e-6 || !(C.R.determinant() > 0)) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        const Eigen::Vector3d seen = C.R.transpose() * (object[k] - C.t);
        const double length = seen.norm(), ray = rays[k].norm();
        if (!(length > 0) || !(ray > 0)) return false;
        if ((seen / length - rays[k] / ray).norm() > 1e-4) return false;
    }
    return true;
}

// The other planar minimum of a tag pose seen by one camera (pose tag → camera): the tag mirrored
// through the plane normal to the line of sight of its centre, which an affine view cannot tell
// from the original. The normal n becomes 2(v·n)v − n, the centre stays. Small or distant oblique
// tags have both minima close in cost, and four corners decide between them only after refinement.
Transform_<double> planar_mirror(const Transform_<double>& tag_in_camera, const SquareTag& tag) {
    const Eigen::Vector3d middle = 0.25 * (tag.corners[0] + tag.corners[1] + tag.corners[2] + tag.corners[3]);
    const Eigen::Vector3d centre = tag_in_camera * middle;
    const Eigen::Vector3d v = centre.normalized();
    const Eigen::Matrix3d mirror = Eigen::Matrix3d::Identity() - 2.0 * v * v.transpose();
    // The reflection in the tag frame that keeps its corners (z = 0) makes the result proper.
    const Eigen::Matrix3d R = mirror * tag_in_camera.R * Eigen::Vector3d(1, 1, -1).asDiagonal();
    return Transform_<double>(R, centre - R * middle);
}

// Refines a copy of tag from start: the refined tag and its cost.
std::pair<SquareTag, Cost> refined_from(const SquareTag& tag, const Transform_<double>& start,
                                        const CornerSets& corners, const MultiCameras_<double>& rig) {
    SquareTag out = tag;
    out.pose = start;
    const Cost cost = optimise_pattern_pose(out, corners, rig);
    return {out, cost};
}

// a is the better refinement: a finite RMS below b's (or b's not finite).
bool lower_rms(const Cost& a, const Cost& b) {
    const double ra = a.first / a.second, rb = b.first / b.second;
    if (!std::isfinite(ra)) return false;
    return !std::isfinite(rb) || ra < rb;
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
        const std::array<Eigen::Vector3d, 3> object{o[triple[0]], o[triple[1]], o[triple[2]]};
        const std::array<Eigen::Vector3d, 3> bearings{rays[triple[0]], rays[triple[1]], rays[triple[2]]};
        bool found = false;
        double triple_sum = 0.0;
        Transform_<double> triple_pose;
        for (const Transform_<double>& C : candidates) {
            if (!is_real_p3p_solution(C, object, bearings)) continue;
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
    // Both planar minima are refined, the start and its mirror, and the lower RMS is kept (the
    // start on a tie).
    auto [refined, cost] = refined_from(tag, best_pose, corners, rig);
    const Transform_<double> mirror = camera * planar_mirror(camera.inverse() * best_pose, tag);
    auto [mirrored, mirror_cost] = refined_from(tag, mirror, corners, rig);
    if (lower_rms(mirror_cost, cost)) {
        refined = mirrored;
        cost = mirror_cost;
    }
    tag.pose = refined.pose;
    const auto [sum, count] = cost;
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
