/*
 * Filters poses and IMU readings with four filters that share one time line, and extrapolates
 * their states to a requested time. init seeds all four at the same time, and update passes each
 * the same step, which keeps their clocks together. predictor only reads the filtered states, so
 * it can be called for several times between two updates without disturbing them.
 */
#include "slam/filters/kalman/imu_filter.h"

#include "slam/impl/log/logger.h"

#include <boost/math/special_functions/sinc.hpp>

#include <cmath>

namespace fq::kalman {
namespace {

Eigen::MatrixXd diagonal(std::initializer_list<double> values) {
    Eigen::VectorXd d(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double v : values) d[i++] = v;
    return d.asDiagonal();
}

}  // namespace

IMUFilter::IMUFilter(double dt) {
    const Eigen::MatrixXd Qa = diagonal({3.43127e-11, 10.0056, 9.99941});
    const Eigen::MatrixXd Ra = diagonal({2.38012e-05, 10.6678});
    const Eigen::MatrixXd Pa = diagonal({2, 500, 500});
    for (KalmanFilter& f : axes) f(dt, Qa, Ra, Pa);
    const double q = 8922310.0, w = 870.073, rq = 133343.0, rw = 37824600000.0;
    orientation(dt, diagonal({q, q, q, q, q, q, q, w, w, w}), diagonal({rq, rq, rq, rq, rw, rw, rw}),
                diagonal({1, 1, 1, 1, 50, 50, 50, 50, 50, 50}));
}

void IMUFilter::init(const Measurement& meas) {
    // Only the position is seeded; velocity and acceleration start at zero, whatever the
    // measurement's acceleration says.
    for (int k = 0; k < 3; ++k) axes[k].init(meas.time, Eigen::Vector3d(meas.position[k], 0, 0));
    Eigen::VectorXd s = Eigen::VectorXd::Zero(10);
    s.head<4>() << meas.orientation.w(), meas.orientation.x(), meas.orientation.y(), meas.orientation.z();
    orientation.init(meas.time, s);
}

void IMUFilter::update(const Measurement& meas) {
    // The first axis filter's clock stands for all four.
    const double d = meas.time - axes[0].time();
    if (d < 0) {
        FQ_LOG(fq::log::DEBUG) << "IMUFilter: measurement " << -d << " s older than the last one ignored";
        return;
    }
    for (int k = 0; k < 3; ++k) axes[k].update(Eigen::Vector2d(meas.position[k], meas.acceleration[k]), d);
    Eigen::VectorXd y(7);
    y.head<4>() << meas.orientation.w(), meas.orientation.x(), meas.orientation.y(), meas.orientation.z();
    // Without the flip, a state of (1, 0, 0, 0) and a measured (-1, 0, 0, 0), the same rotation,
    // would give a residual of -2 in w instead of 0.
    if (y.head<4>().dot(orientation.state().head<4>()) < 0) y.head<4>() = -y.head<4>();
    y.tail<3>() = meas.angularVelocity;
    orientation.update(y, d);
}

void IMUFilter::predictor(double t, double& px, double& py, double& pz, Eigen::Quaterniond& q) const {
    translation_predictor(axes[0].state(), axes[0].time(), t, px);
    translation_predictor(axes[1].state(), axes[1].time(), t, py);
    translation_predictor(axes[2].state(), axes[2].time(), t, pz);
    rotation_predictor(orientation.state(), orientation.time(), t, q);
}

void translation_predictor(const Eigen::VectorXd& s, double const& t0, double t, double& out) {
    const double d = t - t0;
    out = s[0] + s[1] * d + 0.5 * s[2] * d * d;
}

void rotation_predictor(const Eigen::VectorXd& s, double const& t0, double t, Eigen::Quaterniond& out) {
    const double d = t - t0;
    const Eigen::Vector4d q = s.head<4>();
    // The half angle is what the quaternion exponential takes: 2 rad/s about z with no angular
    // acceleration over 0.5 s gives v.z = 0.5, a turn of 1 rad.
    const Eigen::Vector3d v = 0.5 * d * s.segment<3>(4) + 0.25 * d * d * s.segment<3>(7);
    const double theta = v.norm();
    Eigen::Matrix4d omega;
    omega << 0, -v.x(), -v.y(), -v.z(),  //
        v.x(), 0, v.z(), -v.y(),         //
        v.y(), -v.z(), 0, v.x(),         //
        v.z(), v.y(), -v.x(), 0;
    // omega * q is the product q ⊗ (0, v), so the turn is applied in the body frame.
    // sinc_pi(theta) is sin(theta)/theta and equals 1 at zero, so no rotation needs no special
    // case.
    const Eigen::Vector4d r = (std::cos(theta) * q + boost::math::sinc_pi(theta) * (omega * q)).normalized();
    out = Eigen::Quaterniond(r[0], r[1], r[2], r[3]);
}

}  // namespace fq::kalman
