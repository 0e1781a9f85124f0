/*
 * Prints time, accelerometer, then gyroscope, ending lines with "\n" rather than std::endl, so
 * printing itself requests no flush.
 */
#include "slam/core/imu_record.h"

#include <ostream>

namespace fq {

std::ostream& operator<<(std::ostream& os, const Imu& imu) {
    os << "ts=    " << imu.timestamp << "\n";
    os << "accel= " << imu.accel[0] << " " << imu.accel[1] << " " << imu.accel[2] << "\n";
    os << "gyro=  " << imu.gyro[0] << " " << imu.gyro[1] << " " << imu.gyro[2];
    return os;
}

}  // namespace fq
