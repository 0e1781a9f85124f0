// Everything a dynamic calibration store holds (six control-point lists, the tag and the rotation),
// taken out, put back and compared bit for bit (header only; needs wqslam).
#pragma once

#include "slam/filters/dynamic_calibration_storage.h"

#include <Eigen/Core>

#include <cstring>

namespace wq::test {

struct CalibrationStoreContent {
    fq::pfil::DynamicCalibrationStorage::Points lists[6];  // gyroscope x, y, z, accelerometer x, y, z
    int tag = -1;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();

    static CalibrationStoreContent of(const fq::pfil::DynamicCalibrationStorage& s) {
        CalibrationStoreContent out;
        s.getGyroOffset(out.lists[0], out.lists[1], out.lists[2]);
        s.getAccOffset(out.lists[3], out.lists[4], out.lists[5]);
        s.getExtR(out.tag, out.R);
        return out;
    }
    void applyTo(fq::pfil::DynamicCalibrationStorage& s) const {
        s.setGyroOffset(lists[0], lists[1], lists[2]);
        s.setAccOffset(lists[3], lists[4], lists[5]);
        s.setExtR(tag, R);
    }
    // Bit for bit: -0 differs from 0, and a NaN equals the same NaN.
    bool operator==(const CalibrationStoreContent& o) const {
        for (int i = 0; i < 6; ++i) {
            if (lists[i].size() != o.lists[i].size()) return false;
            if (!lists[i].empty() &&
                std::memcmp(lists[i].data(), o.lists[i].data(), lists[i].size() * sizeof(lists[i][0])) != 0) {
                return false;
            }
        }
        return tag == o.tag && std::memcmp(R.data(), o.R.data(), sizeof(double) * 9) == 0;
    }
};

}  // namespace wq::test
