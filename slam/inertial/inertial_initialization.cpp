/*
 * Aligns a map with gravity by fitting one rotation and the first and last velocities to the IMU
 * motion between the end keyframes. optimise_inertial leads: it checks the keyframe times, guesses
 * the rotation from one accelerometer sample, has the estimate pre-integrate the samples and
 * solve, then rotates, thins and adjusts a copy of the map. The live map receives the result only
 * as the last step, so an exception on the way leaves its content as it was. Samples must be in
 * time order for the binary searches.
 */
#include "slam/inertial/inertial_initialization.h"

#include "slam/config/config.h"
#include "slam/core/motion.h"
#include "slam/impl/log/logger.h"
#include "slam/inertial/imu_integration.h"
#include "slam/map/solution.h"
#include "slam/optimization/bundle_adjustment.h"
#include "slam/preintegration/inertial_init_solvers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

ImuBuffer::const_iterator first_not_before(const ImuBuffer& imu, double t) {
    return std::lower_bound(imu.begin(), imu.end(), t, [](const ImuData& s, double time) { return s.time < time; });
}

// Whether pre_integrate_pose can start at t: a sample before t and two at or after it.
bool can_integrate_from(const ImuBuffer& imu, double t) {
    // A sample exactly at t is returned by the search, so it counts as one of the two at or after
    // t and not as the one before.
    const auto s = first_not_before(imu, t);
    return s != imu.end() && s != imu.begin() && s + 1 != imu.end();
}

Eigen::Vector3d finite_difference_velocity(const w::PoseT& a, const w::PoseT& b) {
    return (b.t - a.t) / (b.time - a.time);
}

// The estimation divides by these time differences: K[1] − K[0], K[n−2] − K[n−3], K[n−1] − K[n−2].
void check_keyframes(const w::Poses& K) {
    if (K.size() < 3) throw std::runtime_error("Inertial initialization needs at least three keyframes");
    const std::size_t n = K.size();
    // The size check above keeps n − 3 from wrapping. With six keyframes the pairs 0-1, 3-4 and
    // 4-5 are compared. The negated form also refuses NaN times.
    if (!(K[0].time < K[1].time && K[n - 3].time < K[n - 2].time && K[n - 2].time < K[n - 1].time))
        throw std::runtime_error("Keyframe times are not increasing in inertial initialization");
}

}  // namespace

bool inertial_init::ErrorPreIntegrated::operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& v_first,
                                                   const Eigen::Vector3d& v_last, Vector9d& r) const {
    const w::Poses& K = *poses;
    // Only the end keyframes enter the error. R turns the gravity vector (0, g, 0) into the map's
    // present axes. poses and gravity are pointers, so their targets must outlive the solve.
    r = relative_preintegrated_imu_motion_error(K.front(), Velocity(v_first), K.back(), Velocity(v_last),
                                                R * Eigen::Vector3d(0, *gravity, 0), preint);
    if (std::isnan(r[0])) throw std::runtime_error("Cannot get IMU");
    return true;
}

ImuData interpolate(const ImuBuffer& imu, double t) {
    const auto s = first_not_before(imu, t);
    if (s == imu.end() || s == imu.begin()) return ImuData();
    return interpolate(*(s - 1), *s, t);
}

ImuData average_imu(const ImuBuffer& imu, double t, double b) {
    if (imu.empty()) {
        FQ_LOG(fq::log::ERROR) << std::fixed << " AVG IMU[0] : => " << t - b << " -> " << t + b << " ts=" << t
                               << ", dt=" << b;
        return ImuData();
    }
    // Both cuts shrink the half-width, so the interval stays centred on t: with samples from 0 to
    // 1, t = 0.25 and b = 0.5, b becomes 0.25 and the interval 0 to 0.5. A sample exactly at its
    // upper end is left out.
    if (imu.front().time > t - b) b = t - imu.front().time;
    if (imu.back().time < t + b) b = imu.back().time - t;
    const auto lo = first_not_before(imu, t - b);
    const auto hi = first_not_before(imu, t + b);
    if (lo == imu.end() || hi == imu.end()) {
        FQ_LOG(fq::log::ERROR) << std::fixed << " AVG IMU[" << imu.size() << "] " << imu.front().time << " -> "
                               << imu.back().time << " : => " << t - b << " -> " << t + b << " ts=" << t
                               << ", dt=" << b;
        return ImuData();
    }
    ImuData out;
    out.time = t;
    const auto count = hi - lo;
    // Reached when t lies before the first sample: with the first at 5.0, t = 4.75 and b = 0.125,
    // b becomes −0.25 and both searches stop at the first sample. The result then has the time but
    // no average.
    if (count <= 0) return out;
    for (auto s = lo; s != hi; ++s) {
        out.gyro += s->gyro;
        out.accel += s->accel;
    }
    out.gyro /= double(count);
    out.accel /= double(count);
    return out;
}

Eigen::Vector3d velocity_at_indice(const w::Poses& poses, int i) {
    // Both neighbours are needed, so with five keyframes i may be 1, 2 or 3.
    if (i < 1 || i + 2 > static_cast<int>(poses.size()))
        throw std::out_of_range("velocity_at_indice: keyframe " + std::to_string(i) + " has no two neighbours");
    return (finite_difference_velocity(poses[i - 1], poses[i]) + finite_difference_velocity(poses[i], poses[i + 1])) /
           2.0;
}

PreIntegratedIMU pre_integrate_pose(const ImuBuffer& imu, const w::PoseT& start, double t1,
                                    const Eigen::Vector3d& acc_bias, const Eigen::Vector3d& gyro_bias, double g) {
    PreIntegratedIMU increment;
    const double t0 = start.time;
    if (!can_integrate_from(imu, t0)) {
        FQ_LOG(fq::log::ERROR) << "*Missing IMU, cannot integrate pose";
        return increment;
    }
    auto s = first_not_before(imu, t0);
    ImuData c = interpolate(*(s - 1), *s, t0);
    const Eigen::Vector3d G(0, g, 0);
    while (true) {
        if (s == imu.end()) {
            FQ_LOG(fq::log::DEV) << " Should not reach enf of imu datas in integrate_pose " << true;
            break;
        }
        // Each interval holds the sample at its start, and the last is cut at t1. With samples at
        // 0.00, 0.01 and 0.02, t0 = 0.004 and t1 = 0.016, the steps are 0.006 with the
        // interpolated sample and 0.006 with the one at 0.01.
        const double dt = (s->time < t1 ? s->time : t1) - c.time;
        motion_integration_update_with_imu_n_covar(increment, c.gyro - gyro_bias, c.accel - acc_bias, G, dt);
        c = *s;
        if (!(t1 > s->time)) break;
        ++s;
    }
    return increment;
}

Eigen::Vector3d estimate_initial_velocity_rotation(const w::Poses& poses, const ImuBuffer& imu, double& g,
                                                  Eigen::Vector3d& v_first, Eigen::Matrix3d& R) {
    check_keyframes(poses);
    const std::size_t n = poses.size();
    // The velocity at the last but one keyframe is the starting value for the last one, which has
    // no later neighbour; the solver then refines it.
    Eigen::Vector3d v_last = velocity_at_indice(poses, static_cast<int>(n) - 2);
    const PreIntegratedIMU P = pre_integrate_pose(imu, poses[0], poses[n - 1].time, Eigen::Vector3d::Zero(),
                                                  Eigen::Vector3d::Zero(), g);
    // pre_integrate_pose reports missing samples only by an increment without elapsed time. The
    // start is tested again just to choose the message.
    if (!(P.time > 0)) {
        if (!can_integrate_from(imu, poses[0].time)) throw std::runtime_error("Cannot get IMU");
        throw std::runtime_error("Cannot compute pre-integration in map initialization");
    }

    // The solver works on copies, so an exception from it leaves the caller's R and v_first as
    // they were.
    Eigen::Matrix3d R_solved = R;
    Eigen::Vector3d v0 = v_first;
    inertial_init::InitSolver solver(0.1, 100, 0.99999, 1e-16);
    solver.add(inertial_init::ErrorPreIntegrated{P, &poses, &g}, &R_solved, &v0, &v_last);
    std::ostringstream report;
    solver.solve(inertial_init::Ldlt(), lma::enable_verbose_output(report, false));
    FQ_LOG(fq::log::DEBUG) << report.str();
    R = R_solved;
    v_first = v0;
    return v_last;
}

bool optimise_inertial(Solution& map, const Config& config, const ImuBuffer& imu) {
    check_keyframes(map.poses);
    const w::Poses& K = map.poses;
    const std::size_t n = K.size();
    double g = config.gravity_force;

    const auto first = first_not_before(imu, K[0].time);
    if (first == imu.end()) throw std::runtime_error("Cannot get IMU");
    // Transposed because the fit needs the rotation that takes (0, g, 0) into the map's axes. It
    // is only a starting value.
    Eigen::Matrix3d R = nembra::initialize_imu_orientation(first->accel).transpose();
    Eigen::Vector3d v_first = finite_difference_velocity(K[0], K[1]);
    const Eigen::Vector3d v_last = estimate_initial_velocity_rotation(K, imu, g, v_first, R);

    // The new map is built on a map of its own; the live map, which other threads read under its
    // mutex, takes it over in one step under that mutex and keeps its mutex and identifier. The
    // velocities are rotated with the map, so they agree with the world gravity (0, g, 0) that the
    // visual-inertial bundle adjustment uses.
    const Eigen::Matrix3d Rt = R.transpose();
    Solution rotated = map;
    // R takes (0, g, 0) into the old axes, so turning the map by its transpose brings gravity back
    // to the +y axis.
    rotated.rotate(Rt);
    std::set<std::size_t> middle;
    // Every keyframe but the first and last: 1, 2 and 3 when n is 5.
    for (std::size_t k = 1; k + 1 < n; ++k) middle.insert(k);
    Solution reduced = rotated.remove_useless_keyframe(middle);
    // Every remaining pose is listed as fixed before the adjustment, so the alignment just found
    // is not meant to move.
    for (std::size_t k = 0; k < reduced.poses.size(); ++k) reduced.fixed_poses.insert(static_cast<std::int32_t>(k));
    optimise_all(reduced, config);
    reduced.velocities.clear();
    // The velocities were solved in the old axes and need the same turn as the map. Two of them
    // and one pre-integration match the two keyframes left.
    reduced.velocities.push_back(Velocity(Rt * v_first));
    reduced.velocities.push_back(Velocity(Rt * v_last));
    reduced.imu_preintegrations.clear();
    reduced.imu_preintegrations.push_back(pre_integrate_pose(imu, reduced.poses.front(), reduced.poses.back().time,
                                                             Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), g));
    // This copy keeps the mutex alive while it is held. It is declared before the lock, so it is
    // destroyed after the unlock. A map without a mutex is assigned without locking.
    const std::shared_ptr<std::mutex> mutex = map.map_mutex;
    std::unique_lock<std::mutex> lock;
    if (mutex) lock = std::unique_lock<std::mutex>(*mutex);
    map.assign_content(reduced);
    return true;
}
