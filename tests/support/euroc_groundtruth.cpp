/*
 * Turns the rows of a ground-truth file into timed states and measures other data against them.
 * The bias estimate samples poses through pose_at, which searches by time and so needs the states
 * in ascending order; read keeps the file's order and does not sort. The RMSE works on bare
 * position lists that the caller has already paired by index.
 */
#include "tests/support/euroc_groundtruth.h"

#include "tests/support/euroc_csv.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace wq::test {

EurocGroundTruth EurocGroundTruth::read(const std::filesystem::path& mav0) {
    EurocGroundTruth gt;
    for (const EurocCsvRow& row : read_euroc_csv(mav0 / "state_groundtruth_estimate0" / "data.csv", 7)) {
        const auto& c = row.values;
        GroundTruthState s;
        s.time = static_cast<double>(row.t_ns) * 1e-9;
        s.p = Eigen::Vector3d(c[0], c[1], c[2]);
        s.q = Eigen::Quaterniond(c[3], c[4], c[5], c[6]).normalized();
        if (c.size() >= 16) {
            s.v = Eigen::Vector3d(c[7], c[8], c[9]);
            s.gyro_bias = Eigen::Vector3d(c[10], c[11], c[12]);
            s.accel_bias = Eigen::Vector3d(c[13], c[14], c[15]);
        }
        gt.states_.push_back(s);
    }
    return gt;
}

double EurocGroundTruth::begin_time() const { return states_.empty() ? NAN : states_.front().time; }
double EurocGroundTruth::end_time() const { return states_.empty() ? NAN : states_.back().time; }

fq::Transform_<double> EurocGroundTruth::pose_at(double t) const {
    // The negated comparisons also refuse a NaN time.
    if (states_.empty() || !(t >= begin_time()) || !(t <= end_time()))
        throw std::out_of_range("ground truth: time outside the recording");
    auto b = std::lower_bound(states_.begin(), states_.end(), t,
                              [](const GroundTruthState& s, double time) { return s.time < time; });
    // b is the first state only when t equals its time, so std::prev below has a predecessor.
    if (b->time == t || b == states_.begin()) return fq::Transform_<double>(b->q.toRotationMatrix(), b->p);
    const auto a = std::prev(b);
    // States at 10.000 s and 10.005 s with t = 10.002 s give u = 0.4.
    const double u = (t - a->time) / (b->time - a->time);
    return fq::Transform_<double>(a->q.slerp(u, b->q).toRotationMatrix(), a->p + u * (b->p - a->p));
}

double aligned_rmse(const std::vector<Eigen::Vector3d>& estimated, const std::vector<Eigen::Vector3d>& truth) {
    if (estimated.size() != truth.size() || estimated.size() < 3)
        throw std::invalid_argument("aligned_rmse: two lists of at least 3 positions of one length");
    const auto n = static_cast<Eigen::Index>(estimated.size());
    Eigen::Matrix3Xd e(3, n), g(3, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        e.col(i) = estimated[static_cast<std::size_t>(i)];
        g.col(i) = truth[static_cast<std::size_t>(i)];
    }
    const Eigen::Matrix4d T = Eigen::umeyama(e, g, false);
    const Eigen::Matrix3Xd moved = (T.topLeftCorner<3, 3>() * e).colwise() + T.topRightCorner<3, 1>();
    return std::sqrt((moved - g).colwise().squaredNorm().mean());
}

EurocBiases estimate_euroc_biases(const EurocGroundTruth& gt, const std::vector<ImuData>& imu, double g) {
    EurocBiases out;
    int n = 0;
    for (const ImuData& s : imu) {
        const double t = s.time;
        // The widest reach below is 50 ms to either side, so the 60 ms margin keeps pose_at from
        // throwing. With an empty ground truth the bounds are NaN, every sample is skipped and the
        // n == 0 check throws.
        if (!(t >= gt.begin_time() + 0.06 && t <= gt.end_time() - 0.06)) continue;
        const auto a = gt.pose_at(t - 0.025), b = gt.pose_at(t + 0.025), c = gt.pose_at(t);
        // The turn from the earlier to the later body frame, in body axes like the gyroscope
        // reading; a and b lie 0.05 s apart, hence the divisor.
        const Eigen::AngleAxisd turn(Eigen::Matrix3d(a.R.transpose() * b.R));
        out.gyro += s.gyro - turn.axis() * turn.angle() / 0.05;
        const Eigen::Vector3d acc = (gt.pose_at(t + 0.05).t - 2 * c.t + gt.pose_at(t - 0.05).t) / (0.05 * 0.05);
        // A level body at rest has acc = 0, so the expected reading is (0, 0, g) / g = (0, 0, 1),
        // and what is left of the sample is bias.
        out.accel_g += s.accel - c.R.transpose() * (acc - Eigen::Vector3d(0, 0, -g)) / g;
        ++n;
    }
    if (n == 0) throw std::invalid_argument("estimate_euroc_biases: no IMU sample inside the ground truth");
    out.gyro /= n;
    out.accel_g /= n;
    return out;
}

}  // namespace wq::test
