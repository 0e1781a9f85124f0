// Builders of the public input records for the loader and recorder tests: IMU samples, fisheye
// sets with pixels and keypoints, and a two-camera calibration set.
#pragma once

#include "slam_api/include/fq/slam_types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace wq::test {

inline std::shared_ptr<fq::Imu> make_imu(double t, std::int64_t id = 0) {
    auto imu = std::make_shared<fq::Imu>();
    imu->timestamp = t;
    imu->id = id;
    imu->accel[2] = 1.0;
    imu->gyro[0] = 0.01 * static_cast<double>(id);
    return imu;
}

// width × height bytes starting at `seed`.
inline std::shared_ptr<const std::uint8_t> make_pixels(int width, int height, int seed) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::shared_ptr<std::uint8_t> p(new std::uint8_t[n > 0 ? n : 1], std::default_delete<std::uint8_t[]>());
    for (std::size_t i = 0; i < n; ++i) p.get()[i] = static_cast<std::uint8_t>(seed + static_cast<int>(i * 7));
    return p;
}

// `cameras` images of width × height with the given keypoints on each (descriptor k holds k).
inline std::shared_ptr<fq::GrayscaleImages> make_set(double t, std::int64_t id, int cameras, int width, int height,
                                                     int seed, const std::vector<fq::Array<float, 2>>& points = {}) {
    auto set = std::make_shared<fq::GrayscaleImages>();
    set->timestamp = t;
    set->id = id;
    for (int c = 0; c < cameras; ++c) {
        fq::GrayscaleImage image(width, height, make_pixels(width, height, seed + c));
        image.points = points;
        for (std::size_t k = 0; k < points.size(); ++k) {
            fq::Array<short, 16> d{};
            for (std::size_t j = 0; j < 16; ++j) d[j] = static_cast<short>(k * 16 + j - 100);
            image.descriptors.push_back(d);
        }
        set->images.push_back(std::move(image));
    }
    return set;
}

inline std::shared_ptr<fq::CalibrationModels> make_stereo_calibration() {
    auto set = std::make_shared<fq::CalibrationModels>();
    for (int c = 0; c < 2; ++c) {
        fq::CalibrationModels::CalibrationModel m;
        m.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
        m.values = {64, 48, 50, 50, 32, 24};
        m.translation = {{0.05 * c, 0, 0}};
        set->calibrations.push_back(m);
    }
    set->imu_fisheye_shift_us = 10;
    return set;
}

}  // namespace wq::test
