/*
 * Estimates one controller's fixed LED-to-IMU rotation by comparing, for each pair of consecutive
 * localisations, the turn integrated from the gyro with the turn seen optically. addSample fills
 * the sample queue while updateImuCalibration trims and reads it under the same mutex. Accepted
 * pairs add to a 4×4 system that keeps growing across calls, and the estimate is solved from that
 * sum.
 */
#include "slam/controller/imu_calibration.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/filters/lyapunov_pose_filter.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <cmath>

namespace ctrl {

namespace {

constexpr double kMaxPairSeconds = 0.2;
constexpr double kMaxPairDegrees = 20;
constexpr double kMinRate = 0.05235987755982988;  // rad/s, 3°/s
// At most one component of a unit axis can exceed this, since 2 · 0.75² = 1.125 is above 1, so a
// pair counts for one axis at most.
constexpr double kAxisDominance = 0.75;
constexpr double kDefaultInterval = 0.002;  // seconds

void step(Eigen::Matrix3d& R, double dt, const Eigen::Vector3d& gyro, const Eigen::Vector3d& offset) {
    w::apply_rotation(R, dt * (gyro - offset));
}

}  // namespace

ImuCalibData::ImuCalibData() : samples(kPlaceholders) {}

void ImuCalibData::addSample(const ImuData& sample) {
    std::lock_guard<std::mutex> lock(mutex);
    if (samples.size() >= kMaxSamples) samples.pop_front();
    samples.push_back(sample);
}

ImuCalibStep updateImuCalibration(ImuCalibData& D, const Eigen::Vector3d& b, const fq::Transform_<double>& pose,
                                  double time, Eigen::Matrix3d* estimate) {
    if (D.lastTime < 0) {
        D.rotationSystem.setZero();
        D.axisCounts = {0, 0, 0};
        D.lastPose = pose;
        D.lastTime = time;
        return ImuCalibStep::First;
    }
    const double lastTime = D.lastTime;
    const Eigen::Matrix3d Rlast = D.lastPose.R;
    // Moved forward before the checks below, so a rejected pair is not retried and the next one
    // starts at this localisation.
    D.lastPose = pose;
    D.lastTime = time;

    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    std::size_t fullSteps = 0;
    double fullSum = 0;
    {
        std::lock_guard<std::mutex> lock(D.mutex);
        std::deque<ImuData>& s = D.samples;
        // Only the newest sample before the previous localisation is ever read again.
        std::size_t k = s.size();
        while (k > 0 && !(s[k - 1].time < lastTime)) --k;
        // With samples at 1.0, 1.1, 1.2 and 1.3 and lastTime 1.15, k is 2 and only the sample at
        // 1.0 goes. This runs before the rejections, so rejected pairs trim the queue too.
        if (k > 1) s.erase(s.begin(), s.begin() + std::ptrdiff_t(k - 1));

        if (time - lastTime > kMaxPairSeconds) return ImuCalibStep::TooFarApart;
        if (w::geodesic_distance(Rlast, pose.R) * 180 / M_PI > kMaxPairDegrees) return ImuCalibStep::TooMuchTurn;
        if (s.empty() || time > s.back().time) return ImuCalibStep::NoSamples;
        // Searched again because the erase shifted the indices.
        k = s.size();
        while (k > 0 && !(s[k - 1].time < lastTime)) --k;
        if (k == 0 || k == s.size()) return ImuCalibStep::NoSamples;  // no S, or S is the last sample
        const std::size_t i0 = k;
        // Each gyro reading stands for the interval that ends at its sample. For lastTime 1.001,
        // time 1.005 and samples at 1.000, 1.002, 1.004 and 1.006, the steps are 0.001, 0.002 and
        // 0.001 s, which add up to the pair's 0.004 s.
        step(R, s[i0].time - lastTime, s[i0].gyro, b);
        std::size_t j = i0 + 1;
        for (; j < s.size() && !(s[j].time > time); ++j) {
            const double dt = s[j].time - s[j - 1].time;
            step(R, dt, s[j].gyro, b);
            fullSum += dt;
            ++fullSteps;
        }
        if (j < s.size()) step(R, time - s[j - 1].time, s[j].gyro, b);
    }
    // This also drops a pair lying between two neighbouring samples, where the closing step above
    // would have run backwards.
    if (fullSteps == 0) return ImuCalibStep::NoFullStep;
    double d = fullSum / double(fullSteps);
    // Samples sharing one time stamp give a zero mean, which would break the division in the cap.
    if (d == 0) d = kDefaultInterval;

    const Eigen::Vector3d r = w::decompose_skew(w::rotation_log(R));
    const double angle = r.norm();
    if (angle / (time - lastTime) < kMinRate) return ImuCalibStep::TooSlow;
    const Eigen::Vector3d a = r / angle;

    // The cap follows the sample interval: 0.002 s allows 5001 pairs per axis. Once an axis is
    // full, turns about it are refused, so they cannot go on outweighing the others.
    const int cap = int(10 / d) + 1;
    bool counted = false;
    for (int axis = 0; axis < 3; ++axis) {
        if (D.axisCounts[axis] < cap && std::abs(a[axis]) > kAxisDominance) {
            ++D.axisCounts[axis];
            counted = true;
        }
    }
    if (!counted) return ImuCalibStep::NoFreeAxis;

    const Eigen::Quaterniond qa(R);
    // The optical turn is taken relative to the previous pose, matching R, which starts from the
    // identity there.
    const Eigen::Quaterniond qb(Eigen::Matrix3d(Rlast.transpose() * pose.R));
    D.rotationSystem += fq::pfil::lyapunov_detail::extrinsicWindowEquations(qa, qb);
    if (estimate) {
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(D.rotationSystem);
        // q[0] is the scalar part, the order Eigen's four-argument constructor expects. The
        // eigenvector's sign is arbitrary, but q and −q give the same rotation.
        const Eigen::Vector4d q = solver.eigenvectors().col(0);  // eigenvalues ascending
        *estimate = Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
    }
    return ImuCalibStep::Accepted;
}

}  // namespace ctrl
