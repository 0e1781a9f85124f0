#include "tools/euroc2rec/euroc_sensor.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

namespace wq::euroc {

namespace {

std::vector<double> numbers(const cv::FileNode& node, std::size_t count, const std::filesystem::path& file,
                            const char* entry) {
    std::vector<double> out;
    if (node.isSeq())
        for (const cv::FileNode& item : node)
            if (item.isReal() || item.isInt()) out.push_back(double(item));
    if (out.size() != count)
        throw std::runtime_error(file.string() + ": entry \"" + entry + "\" is missing or does not hold " +
                                 std::to_string(count) + " numbers");
    for (const double v : out)
        if (!std::isfinite(v))
            throw std::runtime_error(file.string() + ": entry \"" + entry + "\" holds a number that is not finite");
    return out;
}

// Image sizes the converter compares with an int, and no larger than an image a camera gives.
constexpr double max_side_px = 1 << 16;

EurocCamera read_camera(const cv::FileStorage& fs, const std::filesystem::path& sensor_yaml) {
    const cv::FileNode T_BS = fs["T_BS"];
    if (!T_BS.isMap())
        throw std::runtime_error(sensor_yaml.string() + ": entry \"T_BS\" is missing or not a matrix");
    const std::vector<double> T = numbers(T_BS["data"], 16, sensor_yaml, "T_BS");
    const std::vector<double> resolution = numbers(fs["resolution"], 2, sensor_yaml, "resolution");
    for (const double side : resolution)
        if (!(side >= 1.0 && side <= max_side_px && side == std::floor(side)))
            throw std::runtime_error(sensor_yaml.string() + ": entry \"resolution\" holds " + std::to_string(side) +
                                     ", not a whole number of pixels from 1 to " + std::to_string(int(max_side_px)));
    const std::vector<double> k = numbers(fs["intrinsics"], 4, sensor_yaml, "intrinsics");
    const std::vector<double> d = numbers(fs["distortion_coefficients"], 4, sensor_yaml, "distortion_coefficients");
    EurocCamera camera;
    camera.values = {resolution[0], resolution[1], k[0], k[1], k[2], k[3], d[0], d[1], d[2], d[3], 0.0, 0.0, 0.0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) camera.T_BS.R(r, c) = T[std::size_t(4 * r + c)];
        camera.T_BS.t[r] = T[std::size_t(4 * r + 3)];
    }
    return camera;
}

}  // namespace

EurocCamera read_euroc_camera(const std::filesystem::path& sensor_yaml) {
    cv::FileStorage fs;
    try {
        if (!fs.open(sensor_yaml.string(), cv::FileStorage::READ))
            throw std::runtime_error("cannot read " + sensor_yaml.string());
        return read_camera(fs, sensor_yaml);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot parse " + sensor_yaml.string() + ": " + e.what());
    }
}

}  // namespace wq::euroc
