/*
 * Converts records in both directions between the public API types and the library's internal
 * ones: calibrations, IMU samples, poses, images and planes. The api_to_core overloads serve the
 * way in, where calibration value counts and image buffer sizes are checked; the core_to_api
 * overloads serve the way out. Several shared-pointer forms handle null and then call the
 * reference form, and the rotation helpers in the anonymous namespace fix the element order for
 * both directions. The only state kept between calls is a pair of process-wide counters that
 * number outgoing IMU samples and ToF frames.
 */
#include "slam_api/src/api_conversions.h"

#include "slam/cameras/camera_model.h"
#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"
#include "slam/map/map_file.h"
#include "slam_api/src/session_settings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <span>
#include <stdexcept>

namespace fq {

namespace {

// Process-wide sequence numbers of the converted IMU samples and ToF frames.
std::atomic<std::int64_t> imu_counter{0};
// Atomic, so conversions running on several threads still get distinct numbers; fetch_add returns
// the value before the increment, which makes the first number 0.
std::atomic<std::int64_t> tof_counter{0};

// Copies element by element because Eigen stores matrices column by column by default: a raw
// memory copy would give the transpose, which is the inverse rotation. Row 1, column 2 reads r[5].
template <typename T>
Eigen::Matrix<T, 3, 3> row_major_to_matrix(const Array<double, 9>& r) {
    Eigen::Matrix<T, 3, 3> m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m(row, col) = static_cast<T>(r[3 * row + col]);
    return m;
}

// Inverse of row_major_to_matrix, with the same index rule 3 * row + col.
template <typename T>
Array<double, 9> matrix_to_row_major(const Eigen::Matrix<T, 3, 3>& m) {
    Array<double, 9> r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[3 * row + col] = static_cast<double>(m(row, col));
    return r;
}

// A short is the descriptor value truncated toward zero; a binary descriptor gives its bits.
Array<short, 16> to_api_descriptor(const w::DescriptorFACD& d) {
    Array<short, 16> out;
    for (std::size_t i = 0; i < 16; ++i) out[i] = d.is_binary ? d.bits[i] : static_cast<short>(d.values[i]);
    return out;
}

// Builds the camera rig in scalar type T, keeping the calibration's camera order. The type code is
// cast straight to the camera model's enumeration, so both must number the models alike.
template <typename T>
fq::MultiCameras_<T> convert_cameras(const CalibrationModels& calibration) {
    fq::MultiCameras_<T> rig;
    rig.time_shift_us = calibration.imu_fisheye_shift_us;
    for (const auto& model : calibration.calibrations) {
        const std::vector<T> values(model.values.begin(), model.values.end());
        auto camera_model = fq::CameraModel_<T>::create(static_cast<typename fq::CameraModel_<T>::Type>(model.type),
                                                        std::span<const T>(values));
        Eigen::Matrix<T, 3, 3> R = row_major_to_matrix<T>(model.rotation);
        // Stored or narrowed coefficients are rounded, so the matrix may be slightly off a true
        // rotation; it is corrected before the transform is built from it.
        w::re_orthogonalize(R);
        const Eigen::Matrix<T, 3, 1> t(static_cast<T>(model.translation[0]), static_cast<T>(model.translation[1]),
                                       static_cast<T>(model.translation[2]));
        rig.cameras.emplace_back(fq::Transform_<T>(R, t), std::move(camera_model));
    }
    return rig;
}

}  // namespace

// The rotation is passed on as given; unlike convert_cameras, this function does not
// re-orthogonalise it.
fq::Transform_<double> api_to_core(const Transform& transform) {
    return fq::Transform_<double>(
        row_major_to_matrix<double>(transform.rotation),
        Eigen::Vector3d(transform.translation[0], transform.translation[1], transform.translation[2]));
}

// Units pass through unchanged: acceleration stays in g and angular rate in rad/s. The API
// sample's own flags and id are not consulted, and the temperature is narrowed to float.
ImuData api_to_core(const Imu& imu) {
    ImuData out;
    out.gyro = Eigen::Vector3d(imu.gyro[0], imu.gyro[1], imu.gyro[2]);
    out.accel = Eigen::Vector3d(imu.accel[0], imu.accel[1], imu.accel[2]);
    out.magn = Eigen::Vector3d(imu.magneto[0], imu.magneto[1], imu.magneto[2]);
    out.time = imu.timestamp;
    out.temperature = static_cast<float>(imu.temperature);
    // Flag bytes of the core sample: 0 accelerometer valid, 1 gyroscope valid.
    out.flags[0] = 1;
    out.flags[1] = 1;
    return out;
}

// A null pointer gives a default-constructed sample, so callers get a value in either case and no
// exception.
ImuData api_to_core(const std::shared_ptr<Imu>& imu) { return imu ? api_to_core(*imu) : ImuData{}; }

w::PoseT api_to_core(const Pose& pose) {
    return w::PoseT(fq::Transform_<double>(row_major_to_matrix<double>(pose.rotation),
                                           Eigen::Vector3d(pose.translation[0], pose.translation[1],
                                                           pose.translation[2])),
                    pose.timestamp);
}

// Works in two passes: every camera is checked before anything is built, so a bad entry throws
// without a partial result. The second pass relies on that check when it slices the value lists.
std::shared_ptr<CalibrationXModel> api_to_core(const CalibrationModels& calibration) {
    const auto& models = calibration.calibrations;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const int needed = CalibrationModels::CalibrationModel::value_count(models[i].type);
        // Must come before the size comparison: cast to std::size_t, a count of -1 would become a
        // huge number and be reported as a shortage of values instead of an unknown model.
        if (needed < 0) throw std::runtime_error("fisheye calibration model is undefined");
        if (models[i].values.size() < static_cast<std::size_t>(needed))
            throw std::runtime_error("calibration of camera " + std::to_string(i) + " holds " +
                                     std::to_string(models[i].values.size()) + " values, its model needs " +
                                     std::to_string(needed));
    }
    CalibrationXModel core(static_cast<int>(models.size()));
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto& m = models[i];
        std::array<float, 9> R;
        std::array<float, 3> T;
        for (std::size_t k = 0; k < 9; ++k) R[k] = static_cast<float>(m.rotation[k]);
        for (std::size_t k = 0; k < 3; ++k) T[k] = static_cast<float>(m.translation[k]);
        core.setR(i, R.data(), 9);
        core.setT(i, T.data(), 3);
        const int n = CalibrationModels::CalibrationModel::value_count(m.type);
        // Takes exactly the n values the model needs and ignores extra ones. A PINHOLE camera with
        // 8 values passes on the first 6; with 5 it has already been rejected above.
        const std::vector<float> values(m.values.begin(), m.values.begin() + n);
        core.setK(i, m.type, values.data(), n);
    }
    core.set_imu_fisheye_shift_us(calibration.imu_fisheye_shift_us);
    return core.clone();
}

// Returns how many leading entries have both a point and a descriptor, the bound that keeps the
// caller's loop inside both vectors. With 5 points and 3 descriptors it logs an error and returns
// 3.
std::size_t paired_keypoints(const GrayscaleImage& image, std::size_t camera) {
    const std::size_t n = image.points.size(), m = image.descriptors.size();
    if (n != m)
        FQ_LOG(fq::log::ERROR) << "camera " << camera << " sends " << n << " keypoints and " << m
                               << " descriptors; only the first " << std::min(n, m) << " pairs are used";
    return std::min(n, m);
}

// Wraps a pixel buffer and drops it when it is declared too short for its dimensions. The caller
// gets an empty fqMat and a log line, not an exception; what names the source in that line.
fqMat api_image(int rows, int cols, int type, std::shared_ptr<const std::uint8_t> data, std::size_t size,
                const std::string& what) {
    fqMat image(rows, cols, type, std::move(data), size);
    // A size of 0 means the producer did not state one, so the buffer is taken as complete and the
    // check is skipped.
    if (image.data && size != 0 && !image.has_all_pixels()) {
        FQ_LOG(fq::log::ERROR) << what << ": " << cols << "x" << rows << " image of " << image.element_size()
                               << "-byte elements in a buffer of " << size << " bytes dropped";
        return fqMat();
    }
    return image;
}

// Produces one frame per image at the same index, so a frame's position still identifies its
// camera. An image dropped by api_image leaves its frame in place with an empty image, and its
// keypoints are still converted.
std::shared_ptr<w::Frames> api_to_core(const GrayscaleImages& images, int binary) {
    auto frames = std::make_shared<w::Frames>();
    frames->frames.resize(images.images.size());
    for (std::size_t i = 0; i < images.images.size(); ++i) {
        const GrayscaleImage& image = images.images[i];
        w::Frame& frame = frames->frames[i];
        // The argument order changes here: api_image takes rows before columns, hence height
        // before width.
        frame.image = api_image(image.height, image.width, 0, image.data, image.size, "camera " + std::to_string(i));
        frame.time = images.timestamp;
        const std::size_t pairs = paired_keypoints(image, i);
        frame.points.reserve(pairs);
        frame.descriptors.reserve(pairs);
        for (std::size_t k = 0; k < pairs; ++k) {
            frame.points.emplace_back(image.points[k][0], image.points[k][1]);
            // The flag passed with each descriptor is true only when binary is exactly 1; any
            // other value gives false.
            frame.descriptors.emplace_back(static_cast<const std::array<std::int16_t, 16>&>(image.descriptors[k]),
                                           binary == 1);
        }
    }
    return frames;
}

std::shared_ptr<w::Frames> api_to_core(const std::shared_ptr<GrayscaleImages>& images, int binary) {
    return images ? api_to_core(*images, binary) : nullptr;
}

// A null calibration gives a set without cameras.
CalibrationModels core_to_api(const std::shared_ptr<CalibrationXModel>& calibration) {
    CalibrationModels out;
    if (!calibration) return out;
    out.calibrations.resize(calibration->num_cameras());
    for (std::size_t i = 0; i < calibration->num_cameras(); ++i) {
        const CalibrationXModel::Cam& cam = calibration->camera(i);
        auto& m = out.calibrations[i];
        for (std::size_t k = 0; k < 9; ++k) m.rotation[k] = cam.R[k];
        for (std::size_t k = 0; k < 3; ++k) m.translation[k] = cam.T[k];
        const int n = CalibrationModels::CalibrationModel::value_count(cam.type);
        // setK reads as many values as the type needs, so the buffer is made exactly that long and
        // zero-filled, then overwritten with what the camera holds. For an unknown type the count
        // is -1, the buffer stays empty and setK throws.
        std::vector<double> values(n > 0 ? static_cast<std::size_t>(n) : 0, 0.0);
        std::copy_n(cam.k.begin(), std::min(values.size(), cam.k.size()), values.begin());
        out.setK(i, cam.type, values.data());
    }
    out.imu_fisheye_shift_us = calibration->imu_fisheye_shift_us();
    return out;
}

Imu core_to_api(const ImuData& sample) {
    Imu out;
    for (int i = 0; i < 3; ++i) {
        out.gyro[i] = sample.gyro[i];
        out.accel[i] = sample.accel[i];
        out.magneto[i] = sample.magn[i];
    }
    out.timestamp = sample.time;
    out.temperature = sample.temperature;
    // The number counts conversions across the whole process, so samples of several sessions share
    // one sequence.
    out.id = imu_counter.fetch_add(1);
    return out;
}

// Sets rotation, translation and timestamp only; the other fields keep their defaults, such as
// tracking_state 2 (not set) and confidence 0.
Pose core_to_api(const w::PoseT& pose) {
    Pose out;
    out.rotation = matrix_to_row_major<double>(pose.R);
    for (int i = 0; i < 3; ++i) out.translation[i] = pose.t[i];
    out.timestamp = pose.time;
    return out;
}

Pose core_to_api(const w::PoseT& pose, w::OnPoseFrom origin) {
    Pose out = core_to_api(pose);
    switch (origin) {
    case w::FromStereo: out.source = Pose::FromStereo; break;
    case w::FromLyapunovFilter: out.source = Pose::FromLyapunov; break;
    case w::FromGyroFilter: out.source = Pose::FromGyroFilter; break;
    default: break;
    }
    return out;
}

// The set's time comes from the first frame, or is -1.0 when there are none. Exposure and capture
// value are stored once per set but assigned for each frame, so the last frame's values remain.
std::shared_ptr<GrayscaleImages> core_to_api(const w::Frames& frames) {
    auto out = std::make_shared<GrayscaleImages>();
    out->timestamp = frames.frames.empty() ? -1.0 : frames.frames.front().time;
    out->id = frames.capture_id;
    for (const w::Frame& frame : frames.frames) {
        out->exposure.gain = frame.exposure.gain;
        out->exposure.exposure = frame.exposure.exposure;
        for (std::size_t k = 0; k < 4; ++k) out->exposure.further[k] = frame.exposure.further[k];
        out->capture_value = frame.capture_value;
        // The product is computed in 64 bits because 50000 by 50000 is 2.5 billion, beyond a
        // 32-bit int. An image of at most one pixel counts as having none: its data pointer
        // becomes null while its width and height are kept.
        const bool has_pixels =
            static_cast<std::int64_t>(frame.image.cols) * frame.image.rows > 1 && frame.image.data != nullptr;
        GrayscaleImage image(frame.image.cols, frame.image.rows, has_pixels ? frame.image.data : nullptr);
        image.points.reserve(frame.points.size());
        for (const auto& p : frame.points) image.points.push_back(Array<float, 2>{{p.x(), p.y()}});
        image.descriptors.reserve(frame.descriptors.size());
        for (const auto& d : frame.descriptors) image.descriptors.push_back(to_api_descriptor(d));
        out->images.push_back(std::move(image));
    }
    return out;
}

std::shared_ptr<GrayscaleImages> core_to_api(const std::shared_ptr<w::Frames>& frames) {
    return frames ? core_to_api(*frames) : nullptr;
}

std::shared_ptr<RGB> core_to_api(const std::shared_ptr<FqSlamRGB>& image) {
    if (!image) return nullptr;
    auto out = std::make_shared<RGB>();
    out->width = image->width;
    out->height = image->height;
    out->data_size = static_cast<std::int32_t>(image->data_size);
    out->codec = image->codec;
    out->data = image->data;
    // Microseconds to seconds: 2500000 becomes 2.5.
    out->timestamp = static_cast<double>(image->host_time_us) * 1e-6;
    return out;
}

// The size field stays 0, which tells readers to take width * height * 4 bytes as present. The id
// comes from the process-wide ToF counter, not from the frame.
std::shared_ptr<ToF> core_to_api(const w::Frame& frame) {
    auto out = std::make_shared<ToF>();
    out->width = frame.image.cols;
    out->height = frame.image.rows;
    out->timestamp = frame.time;
    out->data = frame.image.data;
    out->id = tof_counter.fetch_add(1);
    return out;
}

// Same conversion as the overload without a key, but the caller's key replaces the surface's own
// id.
Plane core_to_api(const w::PlanarSurface& surface, std::uint64_t key) {
    Plane plane = core_to_api(surface);
    plane.id = std::to_string(key);
    return plane;
}

Plane core_to_api(const w::PlanarSurface& surface) {
    Plane plane;
    plane.id = std::to_string(surface.id);
    plane.normal = to_api_array(surface.plan.equation.head<3>());
    // The internal equation has the form n · p + d = 0, while the API uses n · p = distance, so
    // the sign flips. The plane z = 2 is stored as (0, 0, 1, -2) and gives distance 2.
    plane.distance = -surface.plan.equation(3);
    plane.origin = to_api_array(surface.plan.frame.t);
    plane.points.reserve(surface.border.size());
    for (const Eigen::Vector3d& p : surface.border) plane.points.push_back(to_api_array(p));
    return plane;
}

// Origins without a case of their own map to FromUndefined.
Pose::PoseFrom core_to_api(w::OnPoseFrom origin) {
    switch (origin) {
    case w::FromStereo: return Pose::FromStereo;
    case w::FromLyapunovFilter: return Pose::FromLyapunov;
    case w::FromGyroFilter: return Pose::FromGyroFilter;
    case w::FromUniCycleRobot: return Pose::FromRobotFilter;
    default: return Pose::FromUndefined;
    }
}

fq::MultiCameras_<double> convert_to_fq_cameras(const CalibrationModels& calibration) {
    return convert_cameras<double>(calibration);
}

fq::MultiCameras_<float> convert_to_fq_cameras_f(const CalibrationModels& calibration) {
    return convert_cameras<float>(calibration);
}

// Failure to open the file is logged and not thrown, so the caller is not told. Opening truncates,
// so a null calibration leaves an empty file.
void save_txt(const std::string& path, const std::shared_ptr<CalibrationXModel>& calibration) {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) {
        FQ_LOG(fq::log::ERROR) << "Cannot open " << path << " to write the calibration";
        return;
    }
    if (calibration) calibration->output_raw(file);
}

// With a null calibration the text file is still created or emptied, but no binary file is
// written.
void save_txt_binary(const std::string& prefix, const std::shared_ptr<CalibrationXModel>& calibration) {
    save_txt(prefix + ".txt", calibration);
    if (calibration) calibration->save_binary(prefix + ".bin");
}

// Forwards to the overload taking an internal transform; the argument type selects it, so this is
// not recursion. Only the pose's rotation and translation are used.
bool redefineMapCoordinate(Pose pose, std::streambuf* in, std::streambuf* out) {
    const w::PoseT core = api_to_core(pose);
    return redefineMapCoordinate(fq::Transform_<double>(core.R, core.t), in, out);
}

}  // namespace fq
