#include "slam/loopclosure/loop_point_merging.h"

#include "slam/impl/log/logger.h"
#include "slam/loopclosure/yaw_anchored_adjustment.h"
#include "slam/optimization/ba_solvers.h"

#include <stdexcept>
#include <string>

namespace {

const w::Range& checked_range(const Solution& map, std::uint64_t keyframe, std::uint16_t camera) {
    if (camera >= map.ncam())
        throw std::out_of_range("fq::merge_P3D: camera " + std::to_string(camera) + " not in the rig");
    return map.ranges.at(keyframe * map.ncam() + camera);
}

}  // namespace

void fq::merge_P3D(Solution& map, const LoopList& loops, const Config&) {
    for (const auto& [q, results] : loops)
        for (const auto& result : results)
            for (const auto& [id, point] : result.matches) {
                const w::Range& range = checked_range(map, q, id.cam_id);
                if (id.p2d_id >= range.end - range.first)
                    throw std::out_of_range("fq::merge_P3D: point " + std::to_string(id.p2d_id) +
                                            " past its keyframe range");
                const auto b = static_cast<std::int32_t>(static_cast<std::uint32_t>(range.first) + id.p2d_id);
                const auto p = static_cast<std::int32_t>(static_cast<std::uint32_t>(point));
                if (p < 0 || std::size_t(p) >= map.i3d_to_i2d.size() || std::size_t(p) >= map.p3ds.size())
                    throw std::out_of_range("fq::merge_P3D: point " + std::to_string(p) + " not in the map");
                const std::int32_t linked = map.i2d_to_i3d.at(std::size_t(b));
                if (linked == p) continue;
                bool seen = false;
                for (const std::int32_t o : map.i3d_to_i2d[std::size_t(p)])
                    seen = seen || (o >= 0 && std::uint64_t(o) >= range.first && std::uint64_t(o) < range.end);
                if (seen) continue;
                if (linked != -1) map.remove_2d_to_3d(b, linked);
                map.add_2d_to_3d(b, p);
            }
}

void fq::optimise_all_anchor(Solution& map, Config config) {
    ba::WholeMapSolver solver(0.01, 10, 0.9999, 1e-16);
    // A visual-inertial map keeps the roll and pitch gravity gave it: its free poses move in
    // position and yaw only, as in its essential graph.
    const bool gravity_aligned = config.enable_imu_fusion;
    loop_closure::YawAnchoredSolver yaw_solver(0.01, 10, 0.9999, 1e-16);
    std::vector<std::pair<std::size_t, PositionYaw>> yaw_blocks;  // pose index, block
    std::vector<std::pair<Eigen::Matrix3d, const std::vector<w::Observation>*>> yaw_observations;
    std::map<std::uint64_t, std::vector<w::Observation>> fixed, free_poses;
    map.for_each_inlier(
        config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            (map.fixed_poses.count(o.pose_index) ? fixed : free_poses)[std::uint64_t(o.pose_index)].push_back(o);
        },
        3);
    auto point_of = [&](const w::Observation& o) { return &map.p3ds[std::size_t(o.i3d)]; };
    // The gravity-aligned adjustment weighs its reprojections by Huber's estimator, as the inertial
    // window does: the map's links admit mismatches of a few pixels inside the gate, and under plain
    // least squares they pulled a map with nothing to correct off the window's solution.
    auto add_fixed = [&](const w::Observation& o) {
        const ReprojectionP3D_<0> r(*o.model, *o.pose, *o.camera, *o.p2d);
        if (gravity_aligned)
            yaw_solver.add(ReprojectionP3D_<2>(r), point_of(o));
        else
            solver.add(r, point_of(o));
    };
    for (const auto& [pose, observations] : fixed)
        for (const w::Observation& o : observations) add_fixed(o);
    constexpr std::size_t kMinFreeObservations = 26;
    for (const auto& [pose, observations] : free_poses) {
        if (observations.size() < kMinFreeObservations) {
            for (const w::Observation& o : observations) add_fixed(o);
            FQ_LOG(fq::log::VERBOSE) << "LP constraint with pose " << pose << " ignored because only "
                                     << observations.size() << " 3D point inliers ... take as it was anchored.";
            continue;
        }
        auto* block = static_cast<fq::Transform_<double>*>(&map.poses[std::size_t(pose)]);
        if (gravity_aligned) {
            yaw_blocks.emplace_back(std::size_t(pose), PositionYaw{});
            yaw_blocks.back().second << block->t, 0.0;
            yaw_observations.emplace_back(block->R, &observations);
            continue;
        }
        for (const w::Observation& o : observations)
            solver.add(ReprojectionPoseP3D<0>(*o.model, *o.camera, *o.p2d), block, point_of(o));
    }
    try {
        if (gravity_aligned) {
            for (std::size_t i = 0; i < yaw_blocks.size(); ++i)
                for (const w::Observation& o : *yaw_observations[i].second)
                    yaw_solver.add(ReprojectionYawP3D{o.model, o.camera, o.p2d, yaw_observations[i].first},
                                   &yaw_blocks[i].second, point_of(o));
            yaw_solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        } else {
            solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        }
    } catch (...) {
        // Dropped without a message: the map keeps what the solver wrote.
    }
    // The solver moved the blocks in place; the poses take them, also after an exception.
    for (std::size_t i = 0; i < yaw_blocks.size(); ++i) {
        Transform_<double>& T = map.poses[yaw_blocks[i].first];
        T.t = yaw_blocks[i].second.head<3>();
        T.R = yaw_rotation(yaw_blocks[i].second[3]) * yaw_observations[i].first;
    }
}

bool fq::ReprojectionYawP3D::operator()(const PositionYaw& pose, const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
    Transform_<double> body;
    body.R = yaw_rotation(pose[3]) * R0;
    body.t = pose.head<3>();
    return reprojection_detail::residual(body, *extrinsic, *model, p, *observation, r);
}

void fq::ReprojectionYawP3D::analytical_derivative(const PositionYaw& pose, const Eigen::Vector3d& p,
                                                   Eigen::Matrix<double, 2, 4>& J_pose,
                                                   Eigen::Matrix<double, 2, 3>& J_p) const {
    const Eigen::Matrix3d R = yaw_rotation(pose[3]) * R0;
    const Eigen::Vector3d t = pose.head<3>();
    reprojection_detail::Mat26 J;
    model->jacob_pose(R, t, extrinsic->R, extrinsic->t, p, J);
    // R_y(ψ + δ)·R₀ = R·exp(δ·[Rᵀ·e_y]×) to first order.
    J_pose.leftCols<3>() = J.leftCols<3>();
    J_pose.col(3) = J.rightCols<3>() * (R.transpose() * Eigen::Vector3d::UnitY());
    J_p = -J.leftCols<3>();
}

void fq::correct_3d_points(Solution::P3ds& points, const Transform_<double>& a, const Transform_<double>& b) {
    const Transform_<double> motion = w::relative(b, a);
    for (Eigen::Vector3d& p : points) p = motion.R * p + motion.t;
}
