// The CSV session logs of fq::SlamAlgo: the IMU, frames, SLAM pose, fused pose, getter and SLAM
// information files and their rows.
#include "slam_api/src/slam_algo.h"

#include "slam/core/frame.h"
#include "slam/core/motion.h"
#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam_api/src/api_conversions.h"

#include <iomanip>

namespace fq {

namespace {

constexpr const char* kFusedPoseHeader =
    "ts,prediction,x,y,z,qx,qy,qz,qw,vx,vy,vz,vrx,vry,vrz,ax,ay,az,confidence,inliers,more,localized,localizedonmap";

std::unique_ptr<std::ofstream> open_log(const std::string& name, const char* header, int digits) {
    auto file = std::make_unique<std::ofstream>(name, std::ios::out | std::ios::trunc);
    if (!*file) {
        FQ_LOG(log::ERROR) << "Cannot open session log " << name;
        return file;
    }
    *file << std::fixed << std::setprecision(digits) << header << std::endl;
    return file;
}

bool writable(const std::unique_ptr<std::ofstream>& file) { return file && file->good(); }

template <std::size_t N>
void write_values(std::ostream& os, const Array<double, N>& values) {
    for (double v : values) os << "," << v;
}

void write_fused_pose(std::ostream& os, const Pose& p) {
    os << p.timestamp << "," << p.prediction;
    write_values(os, p.translation);
    write_values(os, to_quaternion(p.rotation));
    write_values(os, p.linear_velocity);
    write_values(os, p.angular_velocity);
    write_values(os, p.linear_acceleration);
    os << "," << p.confidence / 100.0 << "," << p.inlier_count / 100.0 << "," << p.extra_inlier_count / 100.0 << ","
       << (p.localized ? 1 : 0) << "," << (p.localized_on_map ? 1 : 0) << std::endl;
}

// The differences to the previous row: 0 while there is no positive previous value.
double since(double value, double previous) { return previous > 0 ? value - previous : 0.0; }

}  // namespace

void SlamAlgo::create_log_file(std::string prefix) {
    const std::string id = std::to_string(session_id) + ".txt";
    imu_log = open_log(prefix + "fqslam_log_imu_" + id,
                       "now,ts,arrival_dt,dt,gyro_x,gyro_y,gyro_z,accel_x,accel_y,accel_z,total_latency,"
                       "loader_latency,slam_latency",
                       10);
    frames_log = open_log(prefix + "fqslam_log_frames_" + id,
                          "now,ts,arrival_dt,dt,total_latency,loader_latency,slam_latency", 10);
    slam_pose_log = open_log(prefix + "fqslam_log_slam_pose_" + id,
                             "ts,latency,x,y,z,ix,iy,iz,qx,qy,qz,qw,ivx,ivy,ivz,vx,vy,vz,vrx,vry,vrz,ax,ay,az,"
                             "confidence,inliers,more,localized,localizedonmap",
                             10);
    filter_pose_log = open_log(prefix + "fqslam_log_filter_pose_" + id, kFusedPoseHeader, 10);
    {
        std::lock_guard<std::mutex> lock(get_pose_log_mutex);
        get_pose_log = open_log(prefix + "fqslam_log_filter_get_pose_" + id, kFusedPoseHeader, 10);
    }
    {
        std::lock_guard<std::mutex> lock(get_pose_at_log_mutex);
        get_pose_at_log = open_log(prefix + "fqslam_log_filter_get_pose_at_" + id, kFusedPoseHeader, 10);
    }
    slam_info_log = open_log(prefix + "fqslam_log_slam_" + id,
                             "now,ts,f1,f2,f3,f4,f,inliers,more,ir1,ir2,ir3,ir4,ir5,ir6,ir7,ir8,matches,localmap,"
                             "morelm,kf,map,inlref",
                             4);
}

void SlamAlgo::log_imu(const ImuData& s) {
    if (!writable(imu_log)) return;
    const double now = w::now();
    const double ts = s.time;
    const double arr = s.arrival_time;
    std::ostream& os = *imu_log;
    os << now << "," << ts << "," << since(arr, last_imu_arrival) << "," << since(ts, last_imu_timestamp);
    for (int i = 0; i < 3; ++i) os << "," << s.gyro[i];
    for (int i = 0; i < 3; ++i) os << "," << s.accel[i];
    os << "," << now - ts << "," << arr - ts << "," << now - s.loop_time << std::endl;
    last_imu_timestamp = ts;
    last_imu_arrival = arr;
}

void SlamAlgo::log_frames(const w::Frames& frames) {
    if (!writable(frames_log)) return;
    const double now = w::now();
    const double ts = frames.sec();
    const double arr = frames.timestamps[1];
    const double out = frames.timestamps[2];
    *frames_log << now << "," << ts << "," << since(arr, last_frames_arrival) << ","
                << since(ts, last_frames_timestamp) << "," << now - ts << "," << arr - ts << "," << now - out
                << std::endl;
    last_frames_timestamp = ts;
    last_frames_arrival = arr;
}

void SlamAlgo::log_slam_pose(std::shared_ptr<Pose> pose, const w::PoseT& inertial) {
    if (!writable(slam_pose_log) || !pose) return;
    const Pose& A = slam_pose_before;
    const Pose& B = previous_slam_pose;
    const Pose& P = *pose;
    if (A.timestamp > 0 && B.timestamp > 0 && P.timestamp > 0) {
        Eigen::Vector3d v = Eigen::Vector3d::Zero(), w_rate = Eigen::Vector3d::Zero(), a = Eigen::Vector3d::Zero();
        if (A.localized && B.localized && P.localized) {
            const w::PoseT cA = api_to_core(A), cB = api_to_core(B), cP = api_to_core(P);
            a = local_acceleration_t(cA, cB, cP, 9.80665);
            const Eigen::Matrix3d R1 = w::rotation_linear_interpolation(cA.R, cB.R, 0.5);
            const Eigen::Matrix3d R2 = w::rotation_linear_interpolation(cB.R, cP.R, 0.5);
            const double dt = (P.timestamp + B.timestamp) / 2 - (A.timestamp + B.timestamp) / 2;
            const Eigen::Matrix3d S = w::rotation_log(R1.transpose() * R2) / dt;
            w_rate = Eigen::Vector3d(S(2, 1), S(0, 2), S(1, 0));
            for (int i = 0; i < 3; ++i) v[i] = (P.translation[i] - A.translation[i]) / (P.timestamp - A.timestamp);
        }
        std::ostream& os = *slam_pose_log;
        os << B.timestamp << "," << previous_slam_pose_receive_time - B.timestamp;
        write_values(os, B.translation);
        os << "," << inertial.t.x() << "," << inertial.t.y() << "," << inertial.t.z();
        write_values(os, to_quaternion(B.rotation));
        write_values(os, B.linear_velocity);
        for (const Eigen::Vector3d* e : {&v, &w_rate, &a}) os << "," << e->x() << "," << e->y() << "," << e->z();
        os << "," << B.confidence / 100.0 << "," << B.inlier_count / 100.0 << "," << B.extra_inlier_count / 100.0
           << "," << (B.localized ? 1 : 0) << "," << (B.localized_on_map ? 1 : 0) << std::endl;
    }
    slam_pose_before = previous_slam_pose;
    previous_slam_pose = P;
    previous_slam_pose_receive_time = w::now();
}

void SlamAlgo::log_slam_info(const std::vector<double>& values) {
    if (!writable(slam_info_log)) return;
    std::ostream& os = *slam_info_log;
    os << w::now();
    for (double v : values) os << "," << v / 100.0;
    os << std::endl;
}

void SlamAlgo::log_filter_pose(std::shared_ptr<Pose> pose) {
    if (!writable(filter_pose_log) || !pose || pose->timestamp <= 0) return;
    write_fused_pose(*filter_pose_log, *pose);
}

void SlamAlgo::log_filter_get_pose(std::shared_ptr<Pose> pose) {
    if (!pose || pose->timestamp <= 0) return;
    std::lock_guard<std::mutex> lock(get_pose_log_mutex);
    if (writable(get_pose_log)) write_fused_pose(*get_pose_log, *pose);
}

void SlamAlgo::log_filter_get_pose_at(std::shared_ptr<Pose> pose) {
    if (!pose || pose->timestamp <= 0) return;
    std::lock_guard<std::mutex> lock(get_pose_at_log_mutex);
    if (writable(get_pose_at_log)) write_fused_pose(*get_pose_at_log, *pose);
}

}  // namespace fq
