/*
 * Implements the helpers of the public API types: calibration values, image comparison, names of
 * pose sources, rotation conversions, and loading, saving and printing of calibrations. The
 * calibration functions hold no logic of their own: they convert between the API's
 * CalibrationModels and the core calibration with core_to_api and api_to_core and leave the work
 * to the core. Nothing here keeps state between calls.
 */
#include "slam_api/include/fq/slam_types.h"

#include "slam/calibration/calibration.h"
#include "slam/core/rotation.h"
#include "slam_api/src/api_conversions.h"

#include <cmath>
#include <cstring>
#include <ostream>

namespace fq {

// The table is indexed by the enumerator's value, so its order must follow Type: the type with
// value 4 has 13 values. A type beyond the twelve entries gives -1, which setK turns into an
// exception.
int CalibrationModels::CalibrationModel::value_count(Type type) {
    static constexpr int counts[] = {6, 7, 7, 8, 13, 8, 10, 15, 10, 24, 13, 26};
    return type < std::size(counts) ? counts[type] : -1;
}

// Replaces the model of an existing camera; it does not add one. Both checks come before the first
// write, so a call that throws leaves the calibration as it was. The caller must supply at least
// value_count(type) readable doubles, as the length cannot be checked here.
void CalibrationModels::setK(std::size_t index, CalibrationModel::Type type, const double* values) {
    if (index >= calibrations.size())
        throw std::out_of_range("CalibrationModels::setK: camera " + std::to_string(index) + " of " +
                                std::to_string(calibrations.size()));
    const int n = CalibrationModel::value_count(type);
    if (n < 0) throw std::runtime_error("fisheye calibration model is undefined");
    CalibrationModel& model = calibrations[index];
    model.type = type;
    model.values.assign(values, values + n);
}

// Two empty sets do not count as the same, and neither do sets where an image lacks its data
// pointer. The comparison takes one byte per pixel, with rows that follow each other without
// padding.
bool check_same_images(const GrayscaleImages& a, const GrayscaleImages& b) {
    if (a.images.size() != b.images.size() || a.images.empty()) return false;
    for (std::size_t i = 0; i < a.images.size(); ++i) {
        const GrayscaleImage& x = a.images[i];
        const GrayscaleImage& y = b.images[i];
        if (x.width != y.width || x.height != y.height || !x.data || !y.data) return false;
        if (x.width <= 0 || x.height <= 0) continue;  // no image: no pixels to compare
        // Widening the width first makes the product 64-bit, so large dimensions cannot overflow
        // an int.
        const std::int64_t bytes = std::int64_t{x.width} * x.height;
        if ( std::memcmp(x.data.get(), y.data.get(), static_cast<std::size_t>(bytes)) != 0) return false;
    }
    return true;
}

std::string poseFromToString(Pose::PoseFrom from) {
    switch (from) {
    case Pose::FromStereo: return "FromStereo";
    case Pose::FromLyapunov: return "FromLyapunov";
    case Pose::FromGyroFilter: return "FromGyroFilter";
    case Pose::FromRobotFilter: return "FromRobotFilter";
    case Pose::FromUndefined: return "FromUndefined";
    }
    // Reached only for a value outside the enumerators; the text is then this function's own
    // signature.
    return __PRETTY_FUNCTION__;
}

Array<double, 4> to_quaternion(const Array<double, 9>& rotation) {
    Array<double, 4> q;
    rotation_to_quaternion_d(rotation.data(), q.data());
    return q;
}

Array<double, 3> to_yxz_euler(const Array<double, 9>& a) {
    Eigen::Matrix3d R;
    // The nine values are read row by row: R(1, 2) comes from a[5].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = a[static_cast<std::size_t>(3 * r + c)];
    const Eigen::Vector3d angles = w::rotation_to_euler(R);  // (x, y, z) with R = Ry Rx Rz
    return Array<double, 3>{{angles[0], angles[1], angles[2]}};
}

CalibrationModels load_calibration(std::pair<const char*, std::size_t> bytes) {
    const CalibrationXModel model(reinterpret_cast<const std::uint8_t*>(bytes.first), bytes.second);
    return core_to_api(make_calibration(model));
}

CalibrationModels load_calibration(const std::string& path) { return core_to_api(make_calibration(path)); }

void save_txt(const std::string& path, const CalibrationModels& calibration) {
    // The converted argument selects the core's save_txt, so this is not a recursive call.
    save_txt(path, api_to_core(calibration));
}

void save_txt_binary(const std::string& prefix, const CalibrationModels& calibration) {
    save_txt_binary(prefix, api_to_core(calibration));
}

std::ostream& display_calibration(std::ostream& os, const CalibrationModels& calibration) {
    return api_to_core(calibration)->output_raw(os);
}

std::ostream& display_calibration(std::ostream& os, const std::string& path) {
    return make_calibration(path)->output_raw(os);
}

std::ostream& display_calibration_nice(std::ostream& os, const CalibrationModels& calibration) {
    return api_to_core(calibration)->output_nice(os);
}

}  // namespace fq
