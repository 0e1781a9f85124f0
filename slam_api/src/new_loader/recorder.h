// The input recorder of a host-mode session: calibrations at start, then every accepted IMU
// sample, fisheye image set and detections record, in little-endian binary files and text files.
#pragma once

#include "slam_api/include/fq/slam_types.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fq {

class ImuCalibration;

// Files under one prefix (infix "" for index 1, "<index>_" otherwise): "cfg" (no infix, empty),
// calib_fisheyes.txt/.bin, imu_calibration.txt/_raw.txt/.bin, imus.bin, imus_ts.txt,
// detections.bin, fisheyes.bin, fisheyes_ts.txt. Binary records, little-endian, no padding:
//   imus.bin:       the 104-byte fq::Imu layout, reserved bytes 24+3..31 zero.
//   detections.bin: f64 time, i64 id, u64 cameras; per camera u64 p, p × (f32 x, f32 y),
//                   u64 d, d × 16 i16.
//   fisheyes.bin:   f64 time, i64 id, u64 images; per image i32 w, i32 h, i64 b = w × h, b
//                   bytes, then points and descriptors as in detections.bin.
// Text files: "arrival_ts,ts", then one "arrival,timestamp" line per record (5 decimals).
// Each file has one writer thread, so nothing is locked. Binary files are flushed at close.
class NewLoaderRecorder {
public:
    // Index 0 or less: nothing is recorded and no file is created. A file that cannot be opened
    // gets one ERROR line; its records are dropped.
    NewLoaderRecorder(const std::string& filePrefix, int recorderIndex,
                      const std::shared_ptr<CalibrationModels>& fisheyes, const std::shared_ptr<ImuCalibration>& imu);
    NewLoaderRecorder(const NewLoaderRecorder&) = delete;
    NewLoaderRecorder& operator=(const NewLoaderRecorder&) = delete;

    bool enabled() const { return enabled_; }
    void rec_imu(const Imu& imu, double arrival);
    // A set without images is not recorded. An image without pixels is written as b zero bytes.
    void rec_images(const GrayscaleImages& images, double arrival);
    void rec_2d_points(const Detections& detections);

    template <typename T, std::size_t N>
    static void save(std::ofstream& out, const std::vector<Array<T, N>>& values);

    // "| <s>s | Frame: n | 2D: n | IMU: n | ToF: n | RGB: n".
    std::string msg() const;

    // "" for index 1, "<index>_" otherwise.
    static std::string infix(int recorderIndex);

private:
    void open(std::ofstream& stream, const std::string& path, bool binary);

    int index;
    bool enabled_;
    bool record_images;
    // Destroyed (closed) in reverse order: image times, images, detections, IMU times, IMU.
    std::ofstream imus;
    std::ofstream imus_ts;
    std::ofstream detections;
    std::ofstream fisheyes;
    std::ofstream fisheyes_ts;
    bool progress = false;  // print a progress line every 100 IMU samples
    double start_time = 0.0;
    std::int32_t frame_count = 0;
    std::int32_t imu_count = 0;
    std::int32_t tof_count = 0;
    std::int32_t rgb_count = 0;
    std::int32_t points_count = 0;
};

extern template void NewLoaderRecorder::save(std::ofstream&, const std::vector<Array<float, 2>>&);
extern template void NewLoaderRecorder::save(std::ofstream&, const std::vector<Array<short, 16>>&);

}  // namespace fq
