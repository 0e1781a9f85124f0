#include "slam/inertial/inertial_update.h"

#include "slam/core/motion.h"
#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"
#include "slam/inertial/gravity_init.h"
#include "slam/inertial/imu_integration.h"
#include "slam/preintegration/preintegrated_imu.h"
#include "slam/preintegration/preintegrated_imu_bias.h"
#include "slam/preintegration/preintegrated_odo.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <optional>
#include <stdexcept>

namespace {

// An integration step is taken for 1e-5 ≤ dt < bound; a NaN step never is.
bool integrable(double dt, double bound) { return dt >= 1e-5 && dt < bound; }

bool finite_sample(const ImuData& s) { return s.gyro.allFinite() && s.accel.allFinite(); }

// Not exactly zero; a NaN component counts as non-zero.
bool nonzero(const Eigen::Vector3d& v) { return (v.array() != 0.0).any(); }

}  // namespace

Eigen::Vector3d InertialUpdate::gravity_vector(const Config& config) const {
    return config.gravity_force * gravity_direction_;
}

void InertialUpdate::set_gravity_direction(const Eigen::Vector3d& direction) {
    if (!direction.allFinite() || !(direction.norm() > 0.0)) return;
    gravity_direction_ = direction.normalized();
    bias_smoother.gravity_rotation =
        Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitY(), gravity_direction_).toRotationMatrix();
}

void InertialUpdate::reset(int n, double, std::string, double min_rest) {
    const auto capacity = static_cast<std::size_t>(std::max(0, n));
    init_imus = boost::circular_buffer<ImuData>(capacity);
    last_rotation_time = -1.0;
    good_rms_count = 0;
    high_rms_count = 0;
    first_imu_time = -1.0;
    min_rest_duration = min_rest;
    last_imu = ImuData();
    prev_imu = ImuData();
    rotation_history = boost::circular_buffer<w::PoseT>(capacity);
    last_odo = OdoData();
    no_turn_time = -1.0;
    last_frame_time = -1.0;
    frame_interval = -1.0;
    imu_initialized = false;
    imu_period = -1.0;
    rest_gyro_bias.setZero();
    rest_accel_bias.setZero();
    map_gyro_correction_.setZero();
    map_accel_correction_.setZero();
    gravity_direction_ = Eigen::Vector3d::UnitY();
    bias_smoother.gravity_rotation.setIdentity();
}

void InertialUpdate::reset_bias() {
    const double gravity = bias_smoother.gravity_norm;
    const Eigen::Matrix3d rotation = bias_smoother.gravity_rotation;
    bias_smoother = SuperTruc();
    bias_smoother.gravity_norm = gravity;
    bias_smoother.gravity_rotation = rotation;
    bias_smoother.gyro_bias = rest_gyro_bias + map_gyro_correction_;
    bias_smoother.accel_bias = rest_accel_bias + map_accel_correction_;
}

void InertialUpdate::take_map_biases(ResultLoc& result, const Eigen::Vector3d& gyro, const Eigen::Vector3d& accel) {
    if (!gyro.allFinite() || !accel.allFinite() || !(bias_smoother.gravity_norm > 0.0)) return;
    map_gyro_correction_ = gyro;
    map_accel_correction_ = accel / bias_smoother.gravity_norm;
    bias_smoother.gyro_bias = result.gyro_bias = rest_gyro_bias + map_gyro_correction_;
    bias_smoother.accel_bias = result.accel_bias = rest_accel_bias + map_accel_correction_;
}

double InertialUpdate::freq_imu() const {
    if (imu_period < 1e-5) FQ_LOG(fq::log::ERROR) << "freq_imu < 0.00001";
    if (imu_period < 5e-4) FQ_LOG(fq::log::WARNING) << "freq_imu < 0.0005";
    return imu_period;
}

// The localisation increment holds the interval's start sample; the part of its step that depends
// on the sample alone is made once, and shared with the raw feed when no bias is set. The mapping
// increment, which the keyframe adjustment weighs against the vision, takes the midpoint rule.
void InertialUpdate::feed_preintegrations(const Config& config, ResultLoc& result, double dt, const ImuData& next,
                                          bool loc_raw) const {
    const Eigen::Vector3d G = gravity_vector(config);
    const Eigen::Vector3d gyro = prev_imu.gyro - result.gyro_bias;
    const Eigen::Vector3d accel = prev_imu.accel - result.accel_bias;
    const auto same = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
        return std::memcmp(a.data(), b.data(), sizeof(double) * 3) == 0;
    };
    const bool locCorrected = !loc_raw || (same(gyro, prev_imu.gyro) && same(accel, prev_imu.accel));
    std::optional<ImuIntervalTerms<double>> corrected;
    if (config.enable_imu_loc && locCorrected) corrected = imu_interval_terms(gyro, accel, G, dt);
    if (config.enable_mapping_preint)
        apply_imu_interval(result.pre_int_imu,
                           imu_midpoint_interval_terms(gyro, next.gyro - result.gyro_bias, accel,
                                                       next.accel - result.accel_bias, G, dt));
    // The bias increment runs at the rest biases, which the window's estimates correct, and takes
    // its accelerometer bias in m/s² (the rest bias is in g).
    if (config.enable_imu_bias)
        motion_integration_update_with_imu_bias_midpoint(result.pre_int_bias, prev_imu.gyro, next.gyro, prev_imu.accel,
                                                         next.accel, rest_gyro_bias, Bias3d(rest_accel_bias * G.norm()),
                                                         G, dt);
    if (config.enable_imu_loc) {
        if (locCorrected)
            apply_imu_interval(result.pre_int, *corrected);
        else
            motion_integration_update_with_imu_n_covar(result.pre_int, prev_imu.gyro, prev_imu.accel, G, dt);
    }
}

std::pair<double, bool> InertialUpdate::process_imu(Config& config, ResultLoc& result, const ImuData& s,
                                                    const std::vector<ImuData>& extra, bool well_tracked) {
    const std::pair<double, bool> no_gain{1.0, false};
    if (!finite_sample(s)) {
        // Integrated once, such a sample would leave the pose NaN until the next reboot.
        FQ_LOG(fq::log::DEBUG) << "IMU sample with a non-finite value dropped at " << std::setprecision(16) << s.time;
        return no_gain;
    }
    if (!(last_imu.time > 0.0) || !(s.time > last_imu.time)) {
        last_imu = s;
        return no_gain;
    }
    imu_period = s.time - last_imu.time;
    last_imu = s;
    if (first_imu_time < 0.0) first_imu_time = s.time;

    auto& window = bias_smoother.imu_window;
    if (window.empty() || s.time > window.back().time) bias_smoother.push_imu(s);
    for (const ImuData& e : extra)
        if (e.time > window.back().time && finite_sample(e)) bias_smoother.push_imu(e);

    result.imu_last = s;
    result.gyro_norm = s.gyro.norm();
    if (result.map_initialized && window.size() > 1) imu_initialized = true;

    if (result.map_initialized && imu_initialized) {
        const double since_lost = result.pose.time - result.lost_reference_pose.time;
        bool propagate = s.time > result.pose.time && (config.app_robot || result.localized(config));
        if (config.add_lost_kf && since_lost < 5.0) propagate = true;
        const double dt = s.time - prev_imu.time;
        if (propagate && integrable(dt, 0.025)) {
            if (config.app_robot) {
                robot_pose_update(result.pose, prev_imu.gyro, last_odo, odo_extrinsic, s.time - robot_time);
                result.pose.time = s.time;
                robot_time = s.time;
            } else {
                const bool move = config.add_lost_kf
                                      ? config.update_translation_imu && since_lost < 2.0
                                      : config.update_translation_imu && well_tracked &&
                                            s.time - last_frame_time < translation_window() &&
                                            nonzero(result.velocity);
                motion_update_pose_with_imu(result.pose, result.velocity, prev_imu.gyro - result.gyro_bias,
                                            prev_imu.accel - result.accel_bias, gravity_vector(config), dt, move);
            }
            feed_preintegrations(config, result, dt, s, false);
        }
        result.pose.time = s.time;
        prev_prev_imu = prev_imu;
        prev_imu = s;
        return no_gain;
    }

    init_imus.push_back(s);
    result.pose.time = s.time;
    prev_prev_imu = prev_imu;
    prev_imu = s;
    robot_time = s.time;
    if (config.imu_init_threshold <= 0.0) {
        FQ_LOG(fq::log::DEV) << " IMU INITIALIZATION<=0";
        if (!init_imus.full() || !(s.time - first_imu_time > min_rest_duration)) {
            imu_initialized = false;
            return no_gain;
        }
        if (!config.use_accel) {
            imu_initialized = true;
            return no_gain;
        }
        fq::Transform_<double> T;
        if (!robust_initialize_orientation(init_imus, T, extra)) {
            imu_initialized = false;
            return no_gain;
        }
        result.pose.R = T.R;
        result.pose.t = T.t;
        imu_initialized = true;
        const Eigen::Vector3d m = calculate_accel_avg(init_imus);
        FQ_LOG(fq::log::DEBUG) << " Initial Accel gain " << m.norm();
        config.gravity_force = 9.80665;
        bias_smoother.gravity_norm = 9.80665;
        if (rest_biases(init_imus, rest_gyro_bias, rest_accel_bias)) {
            bias_smoother.gyro_bias = result.gyro_bias = rest_gyro_bias;
            bias_smoother.accel_bias = result.accel_bias = rest_accel_bias;
        }
        FQ_LOG(fq::log::DEBUG) << " INITIAL GRAVITY : " << bias_smoother.gravity_norm;
        return {1.0 / m.norm(), true};
    }
    if (config.imu_init_threshold >= 1000.0) {
        FQ_LOG(fq::log::DEV) << " IMU INITIALIZATION>=1000 ";
        track_rotation(config, result, s);
        for (const ImuData& e : extra)
            if (finite_sample(e)) track_rotation(config, result, e);
        return no_gain;
    }
    FQ_LOG(fq::log::DEV) << " Imu initialization with motion ";
    imu_initialized = false;
    return no_gain;
}

void InertialUpdate::track_rotation(const Config& config, const ResultLoc& result, const ImuData& s) {
    if (!(s.time > last_rotation_time)) return;
    last_rotation_time = s.time;
    if (rotation_history.size() < 2) {
        w::PoseT p;
        p.R = nembra::initialize_imu_orientation(s.accel);
        p.t = result.pose.t;
        p.time = result.pose.time;
        rotation_history.push_back(p);
        return;
    }
    const auto [pose, r] = inertial_update_rotation(rback(rotation_history, 1), rback(rotation_history, 0), s);
    good_rms_count = r < config.imu_init_threshold ? good_rms_count + 1 : 0;
    rotation_history.push_back(pose);
    if (init_imus.full() && good_rms_count > 20) {
        imu_initialized = true;
        return;
    }
    imu_initialized = false;
    if (init_imus.full() && ++high_rms_count % 500 == 0)
        FQ_LOG(fq::log::DEBUG) << "RMS of orientation initialization is too high: " << r << " > "
                               << config.imu_init_threshold;
}

void InertialUpdate::frame_arrived(double time) {
    if (!std::isfinite(time)) return;
    if (last_frame_time >= 0.0 && time > last_frame_time) frame_interval = time - last_frame_time;
    last_frame_time = time;
}

double InertialUpdate::translation_window() const {
    constexpr double kMinimum = 0.02;
    return frame_interval > 0.0 ? std::max(kMinimum, 1.5 * frame_interval) : kMinimum;
}

void InertialUpdate::process_camera_1(const Config& config, ResultLoc& result, double f, bool well_tracked) {
    if (config.enable_imu_fusion) {
        const double a = prev_imu.time;
        if (!(a > f) && !(f - a < 1e-5)) {
            if (result.map_initialized) {
                const double dt = f - a;
                if (integrable(dt, 0.01)) {
                    if (!config.app_robot) {
                        const bool move = config.update_translation_imu && well_tracked && nonzero(result.velocity);
                        motion_update_pose_with_imu(result.pose, result.velocity, prev_imu.gyro - result.gyro_bias,
                                                    prev_imu.accel - result.accel_bias, gravity_vector(config), dt,
                                                    move);
                    }
                    // The sample at the frame's time, carried on along the last two samples' slope;
                    // a period that cannot scale the slope leaves prev_imu as it is.
                    ImuData at_frame = prev_imu;
                    const double p = freq_imu();
                    if (std::isfinite(p) && p >= 1e-5) {
                        at_frame.accel += (prev_imu.accel - prev_prev_imu.accel) * dt / p;
                        at_frame.gyro += (prev_imu.gyro - prev_prev_imu.gyro) * dt / p;
                    }
                    feed_preintegrations(config, result, dt, at_frame, true);
                    prev_imu.accel = at_frame.accel;
                    prev_imu.gyro = at_frame.gyro;
                } else {
                    FQ_LOG(fq::log::DEBUG) << std::setprecision(10)
                                           << "***Bad period, cannot update camera pose with IMU " << dt
                                           << " frame_ts " << f << ", prev_imu " << a;
                }
            }
            prev_imu.time = f;
        }
    } else {
        result.pose.time = f;
    }

    if (!config.enable_odo_fusion) return;
    double a = last_odo.time;
    if (a > f || f - a < 1e-5 || std::isnan(f - a)) return;
    if (a == -1.0) {
        a = f - 0.01;
        last_odo.time = a;
    }
    if (result.map_initialized) {
        const double dt = f - a;
        if (!config.app_robot) result.pose = motion_update_with_odometry(result.pose, odo_extrinsic, last_odo, dt);
        motion_integration_update_with_odo_n_covar(result.pre_int_odo, odo_extrinsic, last_odo, dt);
    }
    last_odo.time = f;
}

void InertialUpdate::process_odo(const Config& config, ResultLoc& result, const OdoData& o) {
    if (!result.map_initialized || !imu_initialized) return;
    const double dt = o.time - last_odo.time;
    if (config.app_robot) {
        robot_pose_update(result.pose, prev_imu.gyro, last_odo, odo_extrinsic, o.time - robot_time);
        result.pose.time = o.time;
        robot_time = o.time;
    } else {
        result.pose = motion_update_with_odometry(result.pose, odo_extrinsic, last_odo, dt);
    }
    motion_integration_update_with_odo_n_covar(result.pre_int_odo, odo_extrinsic, last_odo, dt);
    last_odo = o;
}

void InertialUpdate::get_rotation_at_time(double time, Eigen::Matrix3d& rotation) {
    FQ_LOG(fq::log::DEV) << " VISION: ROTATION INITILIAZED WITH IMU ";
    if (rotation_history.empty()) {
        FQ_LOG(fq::log::DEV) << " VISION: ROTATION INITILIAZED WITH IMU STILL";
        return;
    }
    FQ_LOG(fq::log::DEBUG) << std::setprecision(10) << " Looking for ts " << time;
    const auto by_time = [](const w::PoseT& p, double t) { return p.time < t; };
    const auto B = std::lower_bound(rotation_history.begin(), rotation_history.end(), time, by_time);
    const auto after = std::upper_bound(rotation_history.begin(), rotation_history.end(), time,
                                        [](double t, const w::PoseT& p) { return t < p.time; });
    if (!std::isfinite(time) || B == rotation_history.end() || after == rotation_history.begin())
        throw std::runtime_error("timestamp out of bound");
    const w::PoseT& A = *std::prev(after);
    if (A.time == B->time) {
        rotation = A.R;
        return;
    }
    rotation = w::rotation_linear_interpolation(A.R, B->R, (time - A.time) / (B->time - A.time));
}

void InertialUpdate::move_world(const fq::Transform_<double>& correction, ResultLoc& result) {
    for (w::PoseT& pose : bias_smoother.pose_window) pose = w::PoseT(correction * pose, pose.time);
    result.velocity = correction.R * result.velocity;
    result.last_velocity = correction.R * result.last_velocity;
}

void InertialUpdate::update_bias(ResultLoc& result, Config& config) {
    bias_smoother.pose_window.push_back(result.pose);
    if (result.previous_pose.time > 0.0 && result.pose.time > 0.0)
        result.angular_velocity = w::decompose_skew(world_velocity_r(result.previous_pose, result.pose));
    const Eigen::Vector3d v_old = result.velocity;
    result.velocity = bias_smoother.get_pose_velocity(result.device_still, result.device_static).second;
    const auto& poses = bias_smoother.pose_window;
    if (!nonzero(result.velocity) && poses.size() > 1) {
        const w::PoseT& q = poses[poses.size() - 2];
        const double dt = result.pose.time - q.time;
        if (dt > 0.0) result.velocity = (result.pose.t - q.t) / dt;
    }
    result.velocity = 0.4 * v_old + 0.6 * result.velocity;
    result.last_velocity = result.velocity;
    result.accel_bias = bias_smoother.accel_bias;
    result.gyro_bias = bias_smoother.gyro_bias;
    config.gravity_force = bias_smoother.gravity_norm;
    FQ_LOG(fq::log::DEV) << " Velocity   " << result.velocity.transpose();
    FQ_LOG(fq::log::DEV) << " Accel bias " << bias_smoother.accel_bias.transpose();
    FQ_LOG(fq::log::DEV) << " Gyro bias  " << bias_smoother.gyro_bias.transpose();
    FQ_LOG(fq::log::DEV) << " Gravity    " << config.gravity_force;
}
