/*
 * Estimates orientation and position by integrating IMU samples and pulling the result towards the
 * latest external pose. Each public update copies m_state into next, writes the time and the new
 * inputs there and calls update, which reads the old state from m_state, completes next and
 * commits it. An input the call does not supply keeps its last value, so a pose step reuses the
 * last IMU sample and an IMU step the last pose. After a step, calibration compares gyro and pose
 * rotations and slowly adjusts the extrinsic used by later steps. IMU samples are ignored until a
 * pose or set_state has initialised the filter.
 */
#include "slam/filters/legacy/lyapunov_pose_filter.h"

#include "slam/core/rotation.h"
#include "slam/filters/legacy/time_ordered_buffers.h"
#include "slam/impl/log/logger.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace legacy_lyapunov {

constexpr double kFiveDeg = 0.08726646259971647;
constexpr double kMinStep = 0.0001;  // shorter steps are skipped by update

// Calibration samples taken by every filter of the process; every 20th prints the progress line.
std::atomic<std::uint64_t> calibration_samples{0};

// Reads one entry of each off-diagonal pair, so the argument has to be antisymmetric, such as the
// result of Pa or a rotation logarithm.
Eigen::Vector3d vee(const Eigen::Matrix3d& m) { return {m(2, 1), m(0, 2), m(1, 0)}; }

// (w, x, y, z) of a rotation matrix.
Eigen::Vector4d quaternion_wxyz(const Eigen::Matrix3d& r) {
    const Eigen::Quaterniond q(r);
    return {q.w(), q.x(), q.y(), q.z()};
}

}  // namespace legacy_lyapunov

LyapunovPoseFilter::LyapunovPoseFilter(double t_rot, double t_gyro_offset, double t_trans1, double t_trans2,
                                       double t_acc_offset) {
    clear();
    set_dynamics(t_rot, t_gyro_offset, t_trans1, t_trans2, t_acc_offset);
}

void LyapunovPoseFilter::set_dynamics(double a, double b, double c, double d, double e) {
    // kr and kg are the coefficients of (s + 3/a)(s + 3/b): a = 0.1 and b = 1 give 33 and 90. k1,
    // k2 and k3 expand (s + 3/c)(s + 3/d)(s + 3/e) likewise. While gain_schedule is on, update
    // overwrites the stored gains.
    const double kg = 9 / (a * b);
    const double kr = 3 * (a + b) / (a * b);
    const double k1 = 3 * (c * e + c * d + d * e) / (c * d * e);
    const double k2 = 9 * (c + d + e) / (c * d * e);
    const double k3 = 27 / (c * d * e);
    // Written so that a non-finite value fails its check instead of passing it.
    if (!(b > 5 * a) || !(e > 5 * c) || !(e > 5 * d)) throw std::runtime_error("LyapunovPoseFilter: bad config (#1)");
    if (!(kg > 0) || !(kr > 0) || !(k1 > 0) || !(k2 > 0) || !(k3 > 0))
        throw std::runtime_error("LyapunovPoseFilter: bad config (#2)");
    if (!(k3 < k1 * k2)) throw std::runtime_error("LyapunovPoseFilter: bad config (#3)");
    k_gyro_offset = kg;
    k_rot = kr;
    k_pos1 = k1;
    k_pos2 = k2;
    k_acc_offset = k3;
}

void LyapunovPoseFilter::clear() {
    m_state = State();
    next = m_state;
    initialised = false;
}

void LyapunovPoseFilter::set_state(const State& state) {
    m_state = state;
    initialised = true;
    reanchor = false;
}

w::PoseT LyapunovPoseFilter::get_pose() const {
    return w::PoseT(fq::Transform_<double>(m_state.rotation, m_state.output_position), m_state.t);
}

void LyapunovPoseFilter::initialise(double t, const fq::Transform_<double>& pose) {
    initialised = true;
    m_state.t = t;
    m_state.position = pose.t;
    m_state.output_position = pose.t;
    m_state.rotation = pose.R;
    // The first pose is also the correction target of the IMU steps until the next one, and the
    // reference of the first calibration sample: left at the identity and the origin, the steps
    // would pull the estimate there and the first sample would pair the rotation gyro-integrated
    // over 50 steps with the pose's whole orientation.
    m_state.extero_rotation = pose.R;
    m_state.extero_position = pose.t;
    m_state.calib_reference_rotation = pose.R;
}

void LyapunovPoseFilter::update_extero(const w::PoseT& pose) {
    if (!initialised) {
        initialise(pose.time, pose);
        next = m_state;
        return;
    }
    dt = pose.time - m_state.t;
    // A negative step is only logged here; update then returns at once, so m_state keeps its
    // values and its time.
    if (dt < 0) FQ_LOG(fq::log::DEV) << "negative time step: " << dt;
    next = m_state;
    next.t = pose.time;
    next.extero_position = pose.t;
    next.extero_rotation = pose.R;
    update();
}

void LyapunovPoseFilter::update_imu(const Vec3& acc, const Vec3& gyro, double t) {
    if (!initialised) return;
    dt = t - m_state.t;
    if (dt < 0) FQ_LOG(fq::log::DEV) << "negative time step: " << dt;
    next = m_state;
    next.t = t;
    next.acc = acc;
    next.gyro = gyro;
    update();
}

void LyapunovPoseFilter::update_imu_and_extero(const Vec3& acc, const Vec3& gyro, double t,
                                               const fq::Transform_<double>& pose) {
    if (!initialised) {
        initialise(t, pose);
        return;
    }
    dt = t - m_state.t;
    if (dt < 0) FQ_LOG(fq::log::DEV) << "negative time step when update filter with IMU:  " << dt << " s";
    next = m_state;
    next.t = t;
    next.extero_position = pose.t;
    next.extero_rotation = pose.R;
    next.acc = acc;
    next.gyro = gyro;
    reanchor = false;
    update();
}

// For a rotation by θ this is sin θ times the skew matrix of the axis: a turn of 0.1 rad about z
// becomes (0, 0, 0.0998) after vee.
LyapunovPoseFilter::Matrix3 LyapunovPoseFilter::Pa(const Matrix3& m) {
    Matrix3 r = 0.5 * (m - m.transpose());
    r.diagonal().setZero();
    return r;
}

LyapunovPoseFilter::Matrix3 LyapunovPoseFilter::S(const Vec3& v) { return w::skew_matrixd(v); }

// Limits each component on its own, so a clipped vector can change direction.
LyapunovPoseFilter::Vec3 LyapunovPoseFilter::clamp(Vec3 v, double m) {
    for (int i = 0; i < 3; ++i) {
        if (v[i] > m) v[i] = m;
        if (v[i] < -m) v[i] = -m;
    }
    return v;
}

void LyapunovPoseFilter::update() {
    // A skipped step leaves m_state.t alone, so the next call measures dt from the older time and
    // covers the skipped interval as well.
    if (dt < legacy_lyapunov::kMinStep) return;
    bool gravity_adaptation = false;
    if (gain_schedule) {
        // calib_start_time begins at the largest double, which makes age hugely negative: the
        // first branch holds until calibrate_extrinsic stores its first solution. Both offset
        // gains are zero in that stage.
        const double age = m_state.t - m_state.calib_start_time;
        if (age < 10) {
            k_rot = 20;
            k_gyro_offset = 0;
            k_pos1 = 60;
            k_pos2 = 900;
            k_acc_offset = 0;
        } else {
            k_rot = 10;
            // Falls from 12 at age 10 towards 2; at age 15 it is 10 · e⁻¹ + 2, about 5.7.
            k_gyro_offset = 10 * std::exp((age - 10) / -5.0) + 2;
            k_pos1 = 10;
            k_pos2 = 100;
            k_acc_offset = 20;
            gravity_adaptation = age > 50;
        }
    }

    // s is the state before the step and n the one being built. m_state must stay unwritten until
    // the commit below, or later lines would mix old and new values.
    const State& s = m_state;
    State& n = next;
    const Matrix3& R = s.rotation;
    const Matrix3& Mx = s.extrinsic_rotation;
    const Vec3& pm = n.extero_position;

    const Vec3 omega = n.gyro - s.gyro_offset;
    const Matrix3 A = R * w::rotation_exp(S(dt * omega));
    // B is the IMU orientation implied by the pose, A the one predicted from the gyro alone. sigma
    // is the axis, scaled by the sine of the angle, by which A leads B in world axes.
    const Matrix3 B = n.extero_rotation * Mx.transpose();
    const Vec3 sigma = legacy_lyapunov::vee(Pa(A * B.transpose()));

    // Subtracted because sigma measures how far the prediction leads, and turned into the body
    // frame first. With k_rot = 20 and dt = 0.005 the step takes back a tenth of it.
    const Vec3 omega_c = omega - k_rot * R.transpose() * sigma;
    const Matrix3 R1 = R * w::rotation_exp(S(dt * omega_c));

    const Vec3 f = (n.acc - s.acc_offset) / s.acc_scale;
    // For a level IMU at rest f is (0, −9.80665, 0), which cancels gravity at a ratio of 1 and
    // leaves a_x zero.
    const Vec3 a_x = Mx * (R * f + s.gravity_ratio * gravity);
    const Vec3 half_a_dt2 = 0.5 * a_x * dt * dt;
    // One error corrects both orders: over 0.005 s, k_pos1 = 60 moves the position by 0.3·e and
    // k_pos2 = 900 changes the velocity by 4.5·e.
    const Vec3 e = pm - (s.position + s.position_rate * dt + half_a_dt2);
    const Vec3 position_rate = s.velocity + k_pos1 * e;
    const Vec3 position = s.position + position_rate * dt + half_a_dt2;
    const Vec3 acceleration = a_x + k_pos2 * e;

    // r is what the correction left over. An estimate trailing the pose suggests that too much
    // offset was subtracted from acc, hence the minus sign in the rate. g fades the learning
    // during rotation, from 1 at standstill to about 0.14 at 1 rad/s. k_pos1 is a divisor here and
    // must not be zero.
    const Vec3 r = pm - position;
    const double g = std::exp(-2 * omega.norm());
    const Vec3 acc_offset_rate =
        -k_acc_offset * g * (Matrix3::Identity() + S(omega) / k_pos1) * R1.transpose() * r;
    double gravity_ratio = s.gravity_ratio;
    // Uses the vertical (y) residual stored by the previous step. The limits hold gravity within
    // 1%, about 0.098 m/s².
    if (gravity_adaptation) gravity_ratio += g * s.vertical_residual * dt;
    if (gravity_ratio > 1.01)
        gravity_ratio = 1.01;
    else if (gravity_ratio < 0.99)
        gravity_ratio = 0.99;
    // At dt = 0.005 position_rate gets a weight of 7.5% here, and the pose 2.5% in output_position
    // below.
    const Vec3 output_velocity = (s.acceleration * dt + s.output_velocity) * (1 - 15 * dt) + 15 * dt * position_rate;

    n.angular_velocity = S(omega_c);
    // The error is measured again with the corrected R1, and each component is limited to a turn
    // of 5°/s over dt, so a single outlying pose moves the offset little.
    n.gyro_offset_rate = k_gyro_offset * R1.transpose() * clamp(legacy_lyapunov::vee(Pa(R1 * B.transpose())), dt * legacy_lyapunov::kFiveDeg);
    // Integrates the rate stored by the previous step, whereas acc_offset below uses the rate just
    // computed.
    n.gyro_offset = clamp(s.gyro_offset + s.gyro_offset_rate * dt, legacy_lyapunov::kFiveDeg);
    n.rotation = R1;
    n.position_rate = position_rate;
    n.velocity = s.velocity + acceleration * dt;
    n.position = position;
    n.acceleration = acceleration;
    n.acc_offset_rate = acc_offset_rate;
    n.acc_offset = clamp(s.acc_offset + acc_offset_rate * dt, 1.0);
    n.gravity_ratio = gravity_ratio;
    n.vertical_residual = r.y();
    n.output_velocity = output_velocity;
    n.output_position = (output_velocity * dt + s.output_position) * (1 - 5 * dt) + 5 * dt * pm;
    m_state = next;

    if (!online_extrinsic_calibration) return;
    // While tracking is lost, the gathered samples are dropped and the window restarts from the
    // current pose target. The threshold, the last solution and the applied rotation are kept, and
    // the return freezes extrinsic_rotation meanwhile.
    if (m_state.is_lost) {
        State& m = m_state;
        m.calib_update_count = 0;
        m.calib_reference_rotation = m.extero_rotation;
        m.calib_imu_rotation.setIdentity();
        m.calib_normal_matrix.setZero();
        std::fill(std::begin(m.calib_axis_count), std::end(m.calib_axis_count), 0);
        return;
    }
    calibrate_extrinsic();
    apply_extrinsic();
}

void LyapunovPoseFilter::calibrate_extrinsic() {
    State& m = m_state;
    w::apply_rotation(m.calib_imu_rotation, dt * (m.gyro - m.gyro_offset));
    m.calib_update_count += 1;
    // One sample spans 50 completed steps, pose steps included.
    if (m.calib_update_count % 50 != 0) return;

    const Vec3 v = legacy_lyapunov::vee(w::rotation_log(m.calib_imu_rotation));
    bool used = false;
    if (v.norm() > 0.01) {
        const Vec3 u = v / v.norm();
        for (int i = 0; i < 3; ++i) {
            // Two components of a unit vector cannot both exceed 0.75, as 2 · 0.5625 > 1, so a
            // sample counts for at most one axis and a turn about the diagonal (0.577 each) for
            // none. The cap keeps a full axis from outweighing the others in the matrix.
            if (m.calib_axis_count[i] < 201 && std::abs(u[i]) > 0.75) {
                m.calib_axis_count[i] += 1;
                used = true;
            }
        }
    }
    if (used) {
        // Solves qa·x = x·qb, with qa the turn seen by the gyro, qb the turn seen by the poses and
        // x the extrinsic. K is the left-product matrix of qa minus the right-product matrix of
        // qb, so K·x = 0. Both quaternions need the same sign, which holds for turns below 120°,
        // where the conversion gives a positive w.
        const Eigen::Vector4d qa = legacy_lyapunov::quaternion_wxyz(m.calib_imu_rotation);
        const Eigen::Vector4d qb = legacy_lyapunov::quaternion_wxyz(m.calib_reference_rotation.transpose() * m.extero_rotation);
        const Eigen::Vector4d d = qa - qb;
        const Eigen::Vector4d s = qa + qb;
        Eigen::Matrix4d K;
        K << d[0], -d[1], -d[2], -d[3],
             d[1], d[0], -s[3], s[2],
             d[2], s[3], d[0], -s[1],
             d[3], -s[2], s[1], d[0];
        m.calib_normal_matrix += K.transpose() * K;
        if (m.calib_axis_count[0] >= m.calib_threshold && m.calib_axis_count[1] >= m.calib_threshold &&
            m.calib_axis_count[2] >= m.calib_threshold) {
            // Eigen returns eigenvalues in increasing order, so column 0 is the unit quaternion
            // with the smallest summed |K·x|².
            const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> eig(m.calib_normal_matrix);
            const Eigen::Vector4d x = eig.eigenvectors().col(0);
            m.calib_extrinsic = Eigen::Quaterniond(x[0], x[1], x[2], x[3]).normalized().toRotationMatrix();
            // Solutions come at 50, 100, 150 and 200 samples per axis on one growing matrix. After
            // that each needs a fresh 201 per axis, which the cap above still lets the counts
            // reach.
            if (m.calib_threshold >= 200) {
                m.calib_threshold = 201;
                m.calib_normal_matrix.setZero();
                std::fill(std::begin(m.calib_axis_count), std::end(m.calib_axis_count), 0);
            } else {
                m.calib_threshold += 50;
            }
            // The first solution starts the clock of the gain schedule in update.
            if (m.calib_start_time > m.t) m.calib_start_time = m.t;
        }
    }
    // Both restart after every window, used or not, so that they describe the same interval.
    m.calib_reference_rotation = m.extero_rotation;
    m.calib_imu_rotation.setIdentity();

    if ((legacy_lyapunov::calibration_samples.fetch_add(1, std::memory_order_relaxed) + 1) % 20 != 0) return;
    const double cx = m.calib_axis_count[0] / 200.0;
    const double cy = m.calib_axis_count[1] / 200.0;
    const double cz = m.calib_axis_count[2] / 200.0;
    // Counts of 80, 60 and 20 average 27%, but a threshold of 50 holds the figure at 25%. Once the
    // threshold is 201 it stays at 100% while the axis counts start over.
    const double p = m.calib_threshold > 200 ? 1.0 : std::min(m.calib_threshold / 200.0, (cx + cy + cz) / 3);
    const Vec3 angles_deg = w::rotation_to_euler(m.calib_extrinsic) * (180 / M_PI);
    if (fq::log::is_enabled(fq::log::INFO)) {
        std::ostringstream line;
        line << "Online stereo's extrinsics calibration progress: " << static_cast<int>(100 * p) << "% "
             << "\x1b[0m" << "(xyz%: " << static_cast<int>(100 * cx) << " " << static_cast<int>(100 * cy) << " "
             << static_cast<int>(100 * cz) << ", " << "xyz\u00b0: " << angles_deg.transpose() << ")";
        FQ_LOG(fq::log::INFO) << line.str();
    }
    if (angles_deg.cwiseAbs().maxCoeff() > 2.0)
        FQ_LOG(fq::log::DEBUG) << "The drift of the device orientation has been corrected online.";
}

void LyapunovPoseFilter::apply_extrinsic() {
    State& m = m_state;
    const Vec3 v = legacy_lyapunov::vee(w::rotation_log(m.calib_extrinsic));
    const double angle = v.norm();
    // Shortens the target to 5° about the same axis; the test also keeps a zero angle out of the
    // division.
    if (angle > legacy_lyapunov::kFiveDeg) m.calib_extrinsic = w::rotation_exp(S(legacy_lyapunov::kFiveDeg * v / angle));
    // At dt = 0.005 the applied rotation turns by 0.15% of the remaining difference angle, so a
    // new solution enters gradually instead of making the orientation target jump.
    m.extrinsic_rotation =
        m.extrinsic_rotation * w::rotation_exp(0.3 * dt * w::rotation_log(m.calib_extrinsic * m.extrinsic_rotation.transpose()));
}

// Bypasses update: no pose correction, gains or calibration take part, and the offsets stay at
// their last estimates.
void LyapunovPoseFilter::simple_integration(const Vec3& acc, const Vec3& gyro, double t, bool rotation_only) {
    if (!initialised) return;
    dt = t - m_state.t;
    if (dt < 0) FQ_LOG(fq::log::DEV) << "negative time step: " << dt;
    const State& s = m_state;
    next = m_state;
    State& n = next;
    n.t = t;
    n.acc = acc;
    n.gyro = gyro;
    n.acc_offset_rate.setZero();
    n.gyro_offset_rate.setZero();
    n.spare = 0;
    n.vertical_residual = 0;
    const Vec3 omega = gyro - s.gyro_offset;
    n.angular_velocity = S(omega);
    n.rotation = s.rotation * w::rotation_exp(S(dt * omega));
    if (rotation_only) {
        n.position_rate.setZero();
        n.velocity.setZero();
        n.acceleration.setZero();
        n.output_velocity.setZero();
    } else {
        const Vec3 f = (acc - s.acc_offset) / s.acc_scale;
        const Vec3 a_x = s.extrinsic_rotation * (s.rotation * f + s.gravity_ratio * gravity);
        n.position = s.position + s.velocity * dt + 0.5 * a_x * dt * dt;
        n.position_rate = s.velocity;
        n.velocity = s.velocity + a_x * dt;
        n.acceleration = a_x;
        n.output_velocity = (1 - 15 * dt) * (s.acceleration * dt + s.output_velocity) + 15 * dt * s.velocity;
        // Nothing pulls towards extero_position here, so errors of the integrated velocity
        // accumulate.
        n.output_position = s.output_position + n.output_velocity * dt;
    }
    m_state = next;
}

void LyapunovPoseFilter::update_old() {
    // Commits before the step test, so unlike in update a step that is too short still advances
    // the time and the inputs.
    m_state = next;
    if (dt < legacy_lyapunov::kMinStep) return;
    State& s = m_state;
    const Matrix3 R = s.rotation;
    const Vec3& pm = s.extero_position;
    // The error runs from the estimate to the pose, opposite to update, so it is added to the rate
    // and subtracted from the gyro offset.
    Vec3 sigma = legacy_lyapunov::vee(Pa(s.extero_rotation * R.transpose()));
    Vec3 e = pm - s.position;
    if (s.is_lost) {
        sigma.setZero();
        e.setZero();
        s.acc_offset.setZero();
        s.position = s.output_position;
    }
    if (reanchor) {
        s.acc_offset.setZero();
        s.position = s.output_position;
        e = pm - s.position;
    }
    const Vec3 omega = s.gyro - s.gyro_offset;
    const Vec3 omega_c = omega + k_rot * R.transpose() * sigma;
    Matrix3 R1 = R * (Matrix3::Identity() + dt * S(omega_c));
    w::fix_determinant(R1);
    s.rotation = R1;
    s.gyro_offset = s.gyro_offset - k_gyro_offset * dt * R.transpose() * sigma;

    const Vec3 position_rate = s.velocity + k_pos1 * e;
    s.position = s.position + position_rate * dt;
    const Vec3 acceleration = R * (s.acc - s.acc_offset) + gravity + k_pos2 * e;
    s.acc_offset = s.acc_offset - k_acc_offset * dt * (Matrix3::Identity() + S(omega) / k_pos1) * R.transpose() * e;
    s.velocity = s.velocity + acceleration * dt;
    s.position_rate = position_rate;
    s.acceleration = acceleration;
    // The pull towards the pose is a fixed 1% per step whatever dt is; a reanchor step leaves it
    // out.
    s.output_position = reanchor ? Vec3(s.output_position + position_rate * dt)
                                 : Vec3(0.99 * (s.output_position + position_rate * dt) + 0.01 * pm);
    s.output_velocity = s.velocity;
    if (s.is_lost) {
        s.position_rate.setZero();
        s.velocity.setZero();
        s.acceleration.setZero();
        s.output_velocity.setZero();
    }
}
