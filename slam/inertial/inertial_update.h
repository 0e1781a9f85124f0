// InertialUpdate: the inertial state the SLAM loop carries between frames. It initialises the
// orientation from the IMU (at rest, or by rotation tracking), propagates the result pose and its
// three pre-integrations per IMU sample and to each frame time, moves the pose by odometry, and
// smooths velocity and biases after each localised frame. SLAM thread only; no lock.
#pragma once

#include "slam/config/config.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/frame/result.h"
#include "slam/inertial/bias_smoother.h"
#include "slam/input/input_records.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <deque>
#include <string>
#include <utility>
#include <vector>

class InertialUpdate {
public:
    InertialUpdate() = default;

    // Empty initialisation window and rotation history of capacity n, no orientation yet,
    // min_rest seconds of samples before the initialisation at rest. The second and third
    // arguments are not used.
    void reset(int n, double, std::string, double min_rest);
    // A fresh smoother that keeps the gravity magnitude and direction and starts from the biases
    // measured at rest (plus the map's corrections, once taken).
    void reset_bias();
    // The bias window's estimates at the map's newest keyframe (corrections on top of the biases
    // measured at rest: gyroscope rad/s, accelerometer m/s²), which go with the map's gravity
    // direction: the smoother and the result take the rest biases plus them, so that the pose
    // prediction, the smoother and the localisation and plain mapping increments use the biases
    // that the map's gravity was estimated with. The bias-aware increments stay at the rest
    // biases, the point the estimates correct. Non-finite values are ignored.
    void take_map_biases(ResultLoc& result, const Eigen::Vector3d& gyro, const Eigen::Vector3d& accel);
    // The map's estimated gravity direction (unit, map frame), for the pose prediction and the
    // smoother; one that is not a finite non-zero vector is ignored. reset() sets +y again.
    void set_gravity_direction(const Eigen::Vector3d& direction);
    const Eigen::Vector3d& gravity_direction() const { return gravity_direction_; }
    // The period between the two latest samples, in seconds; ERROR "freq_imu < 0.00001" below
    // 1e-5 s, WARNING "freq_imu < 0.0005" below 5e-4 s.
    double freq_imu() const;

    // One IMU sample; extra holds the samples already queued after it. Returns (1/|mean accel|,
    // true) when the initialisation at rest has just set the orientation, else (1.0, false).
    // Samples with a non-finite gyroscope or accelerometer component are dropped.
    std::pair<double, bool> process_imu(Config& config, ResultLoc& result, const ImuData& sample,
                                        const std::vector<ImuData>& extra, bool well_tracked);
    // Brings the pose, the pre-integrations and prev_imu to the frame time, then the odometry.
    void process_camera_1(const Config& config, ResultLoc& result, double frame_time, bool well_tracked);
    // One odometry sample, once the map and the inertial state are initialised.
    void process_odo(const Config& config, ResultLoc& result, const OdoData& odo);
    // The tracked rotation at time, interpolated between the history poses around it;
    // std::runtime_error "timestamp out of bound" when they do not bracket it. An empty history
    // leaves rotation unchanged.
    void get_rotation_at_time(double time, Eigen::Matrix3d& rotation);
    // The world frame moved by correction (a map corrected by loop closure was adopted, and the
    // result's pose moved with it): the smoother's poses and the result's velocities move too, so
    // the velocity that the next frames are predicted with sees no step.
    void move_world(const fq::Transform_<double>& correction, ResultLoc& result);
    // After a localised frame: velocity (smoothed), angular velocity, biases and gravity_force.
    void update_bias(ResultLoc& result, Config& config);
    // A frame set at time (seconds) reached the loop: measures the interval between sets.
    void frame_arrived(double time);
    // How long after a frame set the IMU samples still move the translation (seconds): the frame
    // period with a margin (1.5 times the last interval between sets), never less than 0.02 s, so
    // that the pose is carried all the way to the next set; 0.02 s before a second set.
    double translation_window() const;

    SuperTruc bias_smoother;
    boost::circular_buffer<ImuData> init_imus{0};
    double last_rotation_time = -1.0;
    int good_rms_count = 0;
    int high_rms_count = 0;
    double first_imu_time = -1.0;
    double min_rest_duration = 0.0;
    ImuData last_imu;
    ImuData prev_imu;
    ImuData prev_prev_imu;
    boost::circular_buffer<w::PoseT> rotation_history{100};
    OdoData last_odo;
    double no_turn_time = -1.0;
    fq::Transform_<double> odo_extrinsic;
    double last_frame_time = -1.0;
    // Seconds between the last two frame sets; -1 until there are two.
    double frame_interval = -1.0;
    std::deque<w::PoseT> odo_trail;
    bool imu_initialized = false;
    double imu_period = -1.0;
    double robot_time = -1.0;
    // The biases the last initialisation at rest measured (gyroscope rad/s, accelerometer g):
    // what the smoother starts from again after reset_bias, since losing track says nothing of
    // them. Zero after reset.
    Eigen::Vector3d rest_gyro_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d rest_accel_bias = Eigen::Vector3d::Zero();

private:
    // config.gravity_force along the gravity direction.
    Eigen::Vector3d gravity_vector(const Config& config) const;
    // The map's bias corrections taken last (gyroscope rad/s, accelerometer in g).
    Eigen::Vector3d map_gyro_correction_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d map_accel_correction_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d gravity_direction_ = Eigen::Vector3d::UnitY();

    void track_rotation(const Config& config, const ResultLoc& result, const ImuData& sample);
    // The three pre-integration feeds with prev_imu over dt; loc_raw feeds the localisation
    // pre-integration with the raw vectors. next holds the raw sample at the interval's end, which
    // the mapping increment takes by the midpoint rule.
    void feed_preintegrations(const Config& config, ResultLoc& result, double dt, const ImuData& next,
                              bool loc_raw) const;
};
