#include "tools/euroc2rec/euroc_sensor.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace wq::euroc {

namespace {

// A camera's sensor.yaml holds a few hundred bytes; anything far larger is not one.
constexpr std::size_t max_file_bytes = 1 << 20;

// Image sizes the converter compares with an int, and no larger than an image a camera gives.
constexpr double max_side_px = 1 << 16;

std::runtime_error refusal(const std::filesystem::path& file, const std::string& why) {
    return std::runtime_error(file.string() + ": " + why);
}

std::vector<double> numbers(const YAML::Node& node, std::size_t count, const std::filesystem::path& file,
                            const char* entry) {
    std::vector<double> out;
    bool all_numbers = node.IsSequence();
    if (all_numbers)
        for (const YAML::Node& item : node) {
            double v = 0.0;
            if (!item.IsScalar() || !YAML::convert<double>::decode(item, v)) {
                all_numbers = false;
                break;
            }
            out.push_back(v);
        }
    if (!all_numbers || out.size() != count)
        throw refusal(file, std::string("entry \"") + entry + "\" is missing or does not hold " + std::to_string(count) +
                                " numbers");
    for (const double v : out)
        if (!std::isfinite(v)) throw refusal(file, std::string("entry \"") + entry + "\" holds a number that is not finite");
    return out;
}

// The entry `key` of a map node; an undefined node when the map has none.
YAML::Node entry(const YAML::Node& map, const char* key) { return map.IsMap() ? map[key] : YAML::Node(); }

EurocCamera read_camera(const YAML::Node& root, const std::filesystem::path& sensor_yaml) {
    if (!root.IsMap()) throw refusal(sensor_yaml, "not a YAML map of entries");
    const YAML::Node T_BS = entry(root, "T_BS");
    if (!T_BS.IsMap()) throw refusal(sensor_yaml, "entry \"T_BS\" is missing or not a matrix");
    const std::vector<double> T = numbers(entry(T_BS, "data"), 16, sensor_yaml, "T_BS");
    const std::vector<double> resolution = numbers(entry(root, "resolution"), 2, sensor_yaml, "resolution");
    for (const double side : resolution)
        if (!(side >= 1.0 && side <= max_side_px && side == std::floor(side)))
            throw refusal(sensor_yaml, "entry \"resolution\" holds " + std::to_string(side) +
                                           ", not a whole number of pixels from 1 to " + std::to_string(int(max_side_px)));
    const std::vector<double> k = numbers(entry(root, "intrinsics"), 4, sensor_yaml, "intrinsics");
    const std::vector<double> d = numbers(entry(root, "distortion_coefficients"), 4, sensor_yaml, "distortion_coefficients");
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
    std::ifstream in(sensor_yaml, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + sensor_yaml.string());
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, std::size_t(in.gcount()));
        if (text.size() > max_file_bytes)
            throw refusal(sensor_yaml, "larger than " + std::to_string(max_file_bytes) + " bytes, not a camera description");
    }
    if (in.bad()) throw std::runtime_error("cannot read " + sensor_yaml.string());
    // The node tree is built in full before any entry is read, so every syntax error surfaces here;
    // anything the parser throws (its own errors, an allocation failure) names the file.
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot parse " + sensor_yaml.string() + ": " + e.what());
    }
    try {
        return read_camera(root, sensor_yaml);
    } catch (const YAML::Exception& e) {
        throw std::runtime_error("cannot parse " + sensor_yaml.string() + ": " + e.what());
    }
}

}  // namespace wq::euroc
