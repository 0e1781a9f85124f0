/*
 * Holds the column names of the pose log and integrates the gyroscope-only orientation, which a
 * mutex guards because several filters advance it.
 */
#include "slam/filters/lyapunov_log.h"

#include "slam/core/rotation.h"

namespace fq::pfil {

// The order must follow the arguments of csv_append in appendLyapunovLogRow, where each vector
// fills three columns.
const std::string kLyapunovLogHeader =
    "driversTime,hostTime,extero_x,extero_y,extero_z,extero_rot_x,extero_rot_y,extero_rot_z,imu_acc_x,imu_acc_y,"
    "imu_acc_z,imu_snap_x,imu_snap_y,imu_snap_z,imu_omega_x,imu_omega_y,imu_omega_z,x,y,z,final_x,final_y,final_z,"
    "d_x,d_y,d_z,speed_x,speed_y,speed_z,final_speed_x,final_speed_y,final_speed_z,d_speed_x,d_speed_y,d_speed_z,"
    "imu_lin_accel_x,imu_lin_accel_y,imu_lin_accel_z,acc_offset_x,acc_offset_y,acc_offset_z,acc_static_offset_x,"
    "acc_static_offset_y,acc_static_offset_z,gravity_ratio,acc_gainOffset,rot_x,rot_y,rot_z,rot_out_x,rot_out_y,"
    "rot_out_z,imu_rot_x,imu_rot_y,imu_rot_z,imu_quat_x,imu_quat_y,imu_quat_z,acc_rot_x,acc_rot_y,acc_rot_z,"
    "d_rot_x,d_rot_y,d_rot_z,omega_offset_x,omega_offset_y,omega_offset_z,extR_x,extR_y,extR_z,static";

Eigen::Matrix3d GyroOnlyOrientation::advance(const Eigen::Matrix3d& initial, double dt, const Eigen::Vector3d& rate) {
    std::lock_guard<std::mutex> lock(mutex);
    // Later callers' initial is ignored, so the result follows the first filter's start.
    if (!started) {
        q = initial;
        started = true;
    }
    q = q * w::rotation_exp(w::skew_matrixd(dt * rate));
    return q;
}

}  // namespace fq::pfil
