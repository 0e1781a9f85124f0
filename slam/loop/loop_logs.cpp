/*
 * Appends rows to the loop's two CSV logs, each function checking the log level first and then
 * handing the column names to the file set-up before it adds its row.
 */
#include "slam/loop/loop_logs.h"

#include "slam/impl/log/csv_log.h"

#include <Eigen/Geometry>

namespace w::loop_logs {

namespace {

constexpr const char* kVslam = "vslam.csv";
constexpr const char* kImuDetails = "imu_details.csv";

}  // namespace

void vslam(const w::PoseT& pose, double confidence) {
    // Leaving early spares the quaternion conversion when nothing would be written.
    if (fq::log::csv_level() < fq::log::INFO) return;
    fq::log::priv::CsvSave::file_init(kVslam, fq::log::INFO,
                                      "t_log_system,t_data_driver,t_data_device,x,y,z,qx,qy,qz,qw,confidence");
    const Eigen::Quaterniond q = Eigen::Quaterniond(pose.R).normalized();
    // The values must keep the order of the column names above. The pose has a single time, which
    // fills both the driver and the device column.
    fq::log::csv_append(kVslam, fq::log::system_time_s(), pose.time, pose.time, pose.t, q, confidence);
}

void imu_details(const ImuData& sample, double callback_time_s) {
    if (fq::log::csv_level() < fq::log::DEV) return;
    fq::log::priv::CsvSave::file_init(kImuDetails, fq::log::DEV,
                                      "HostTs,DeviceTs,DriverTs,HostTsAtImuCallback,HostTsAtFilterInput,acc_x,acc_y,"
                                      "acc_z,gyro_x,gyro_y,gyro_z,magn_x,magn_y,magn_z,temperature");
    // The sample's one time fills the first three columns.
    fq::log::csv_append(kImuDetails, sample.time, sample.time, sample.time, callback_time_s, fq::log::system_time_s(),
                        sample.accel, sample.gyro, sample.magn, sample.temperature);
}

}  // namespace w::loop_logs
