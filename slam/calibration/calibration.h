// Rig calibration of the SLAM library: per camera its extrinsic, model type and values, and the
// IMU-to-camera time shift; its binary form, the raw device records, the text form and the dump.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/core/transform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class UCM;
struct MultiCameras;

// The camera models a calibration may name, by type code (the codes of fq::CameraModel_):
// text name and value count. Codes outside 0..11 throw std::runtime_error.
struct SupportedCameraModel {
    static constexpr int kCount = 12;
    // "not supported camera model type size" for an unknown code.
    int operator[](int type) const;
    // "not supported camera model type string" for an unknown code.
    std::string to_string(int type) const;
};

const SupportedCameraModel& get_supported_model();
int get_supported_model_size(int type);

// One camera of the raw device records: little-endian floats at these offsets.
struct CalibrationRawCam {
    static constexpr std::size_t kSize = 76;
    float R[9] = {};  // row by row, camera to IMU
    float T[3] = {};
    float fx = 0, fy = 0, u0 = 0, v0 = 0, xi = 0;
    float width = 0, height = 0;
};

// The two-camera record a device stores: cameras at 0 and 76, the time shift (µs) at 152, then
// 24 bytes nothing reads.
struct CalibrationRawUCM {
    static constexpr std::size_t kSize = 180;
    using Cam = CalibrationRawCam;
    Cam cam[2];
    std::int32_t imu_fisheye_shift_us = 0;
    std::array<std::uint8_t, 24> reserved{};

    std::vector<std::uint8_t> to_bytes() const;
    // False when fewer than kSize bytes are given.
    bool from_bytes(const std::uint8_t* data, std::size_t size);
};

// Per camera, one line each: translation, rotation, then fx fy u0 v0 xi width height; every
// value followed by a blank.
std::ostream& operator<<(std::ostream& os, const CalibrationRawUCM& raw);

// The four-camera record: cameras at 0, 76, 152, 228, the time shift at 304.
struct CalibrationRaw4UCM {
    static constexpr std::size_t kSize = 308;
    using Cam = CalibrationRawCam;
    Cam cam[4];
    std::int32_t imu_fisheye_shift_us = 0;

    std::vector<std::uint8_t> to_bytes() const;
    bool from_bytes(const std::uint8_t* data, std::size_t size);
};

// The bytes of a binary form and their number.
using CalibrationBuffer = std::pair<std::shared_ptr<std::uint8_t[]>, std::size_t>;

// Binary form, little-endian, no padding:
//   int32 total size (this field included), int32 header, int32 camera count N,
//   N records of (9 floats R row by row, 3 floats T, int32 type, int32 count n, n floats),
//   int32 time shift (µs).
// Header 0 is the older layout whose values end with width and height; any other header (1 in
// practice) has them first; a model loaded from header 0 holds the current layout, so its header
// is 1 and what it writes reads back unchanged. The text form neither writes nor reads the header.
//
// Not locked: built on one thread, then shared read-only. The mutable views and the setters must
// not be used while another thread reads the model.
class CalibrationXModel {
public:
    struct Cam {
        std::array<float, 9> R{};  // row by row; with T maps camera to IMU coordinates
        std::array<float, 3> T{};
        std::uint8_t type = 0;
        // w, h, fx, fy, u0, v0, then the model's own parameters.
        std::vector<float> k;

        // Stores the type and resizes the values to its count (new values 0).
        void set(int type);
    };
    using cRef = std::span<const float>;
    using Ref = std::span<float>;

    // Header 1, n default cameras, shift 0. A negative n throws std::length_error.
    explicit CalibrationXModel(int n = 0);
    // Header 1, then load_from_buffer.
    CalibrationXModel(const std::uint8_t* data, std::size_t size);
    // ".txt": the text form; any other extension: the binary form (or a raw record).
    explicit CalibrationXModel(const std::string& path);

    std::shared_ptr<CalibrationXModel> clone() const;

    int header() const { return header_; }
    void set_header(int header) { header_ = header; }
    std::int32_t imu_fisheye_shift_us() const { return imu_fisheye_shift_us_; }
    void set_imu_fisheye_shift_us(std::int32_t shift) { imu_fisheye_shift_us_ = shift; }
    std::size_t num_cameras() const { return cams_.size(); }
    const std::vector<Cam>& cameras() const { return cams_; }

    // Out-of-range indices throw std::out_of_range.
    const Cam& camera(std::size_t i) const;
    Ref K(std::size_t i);
    cRef K(std::size_t i) const;
    Ref R(std::size_t i);
    cRef R(std::size_t i) const;
    Ref T(std::size_t i);
    cRef T(std::size_t i) const;
    // First and second value of camera 0; std::out_of_range without camera or values.
    float& width();
    const float& width() const;
    float& height();
    const float& height() const;

    // Camera to body, widened to double.
    fq::Transform_<double> extrinsic(std::size_t i) const;
    // Checking double and float models built from the camera's type and values; empty models
    // when the factory cannot build one.
    UCM intrinsic(std::size_t i) const;
    template <typename T>
    static std::shared_ptr<fq::CameraModel_<T>> create_cm(std::uint8_t type, const std::vector<T>& values) {
        return fq::CameraModel_<T>::create(static_cast<typename fq::CameraModel_<T>::Type>(type),
                                           std::span<const T>(values));
    }

    // count −1 stands for the type's value count; any other count must equal it, else
    // std::runtime_error. Copies the type's value count of floats.
    void setK(std::size_t i, int type, const float* data, int count);
    // Copy min(count, 9) / min(count, 3) values; nothing for a negative count.
    void setR(std::size_t i, const float* data, int count);
    void setT(std::size_t i, const float* data, int count);

    // False for a null pointer or a camera of `other` that this model lacks; otherwise every R
    // and T component within 1e-4 and equal time shifts. Types and values are not compared.
    bool operator==(const CalibrationXModel* other) const;

    // Binary form.
    CalibrationBuffer buffer() const;
    // False (and an ERROR line) when the file cannot be written.
    bool save_binary(const std::string& path) const;
    // A binary form (first int32 = size), a 308-byte or a 180-byte raw record. Every read is
    // checked against `size`; a refused buffer throws std::runtime_error, model unchanged.
    void load_from_buffer(const std::uint8_t* data, std::size_t size);
    void load_from_buffer(const CalibrationBuffer& bytes) { load_from_buffer(bytes.first.get(), bytes.second); }
    void load_from_binary_file(const std::string& path);
    // The binary form from a stream; throws when the stream ends early, model unchanged.
    std::istream& input_binary(std::istream& is);

    // Text form.
    std::ostream& output_raw(std::ostream& os) const;
    bool output_raw(const std::string& path) const;
    // Camera count outside 0..16: std::length_error before anything changes. A form that ends
    // early leaves the fields not yet read as they were.
    std::istream& input_raw(std::istream& is);
    void load_from_text_file(const std::string& path);

    // Readable dump.
    std::ostream& output_nice(std::ostream& os) const;
    bool output_nice(const std::string& path) const;

private:
    int header_ = 1;
    std::vector<Cam> cams_;
    std::int32_t imu_fisheye_shift_us_ = 0;
};

// output_raw, or " Null calib" for an empty pointer.
std::ostream& operator<<(std::ostream& os, const std::shared_ptr<CalibrationXModel>& calibration);
// input_raw into the pointed model when the stream is good and the pointer holds a model;
// otherwise an ERROR line and nothing changes.
std::istream& operator>>(std::istream& is, const std::shared_ptr<CalibrationXModel>& calibration);

// By extension: ".bin" and ".txt"; anything else throws "Bad extension " + path.
std::shared_ptr<CalibrationXModel> make_calibration(const std::string& path);
std::shared_ptr<CalibrationXModel> make_calibration(const CalibrationBuffer& bytes);
std::shared_ptr<CalibrationXModel> make_calibration(const CalibrationRawUCM& raw);
// A shared copy; throws when camera 0's width is not within (1, 2000).
std::shared_ptr<CalibrationXModel> make_calibration(const CalibrationXModel& calibration);

// The legacy rig of the calibration's cameras, rotations re-orthonormalised.
MultiCameras convert_calibration(const std::shared_ptr<CalibrationXModel>& calibration);
void device_calibration_to_multi_camera(const CalibrationXModel& calibration, MultiCameras& rig);

// One camera per calibration camera, in order (append_rig_camera: the extrinsic in precision T,
// re-orthonormalised, and a private clone of the checking model); the time shift is copied. A null
// calibration throws std::invalid_argument; a camera without a model throws std::runtime_error
// naming its index. Nothing is returned then.
template <typename T>
fq::MultiCameras_<T> create_camera_system(const std::shared_ptr<CalibrationXModel>& calibration);
extern template fq::MultiCameras_<float> create_camera_system<float>(const std::shared_ptr<CalibrationXModel>&);
extern template fq::MultiCameras_<double> create_camera_system<double>(const std::shared_ptr<CalibrationXModel>&);
