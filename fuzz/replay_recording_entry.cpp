// The replay program's recording reader: the input as a recording's fisheyes.bin and as its
// imus.bin (beside a valid calibration and a valid one-record file of the other kind), read record
// by record to the end. Every set handed out must hold images of w × h pixels with as many
// descriptors as points.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "recording_device.h"

#include <fq/slam_types.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

namespace wq::fuzz {

namespace {

void replay(const std::string& folder) {
    wq::replay::RecordingDevice device(folder);
    if (!device.open()) return;
    std::shared_ptr<fq::Imu> imu;
    std::shared_ptr<fq::GrayscaleImages> images;
    for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
         next = device.next(imu, images)) {
        if (next != wq::replay::RecordingDevice::Next::Images) continue;
        if (images->images.empty()) finding("an image set without images was handed out");
        for (const fq::GrayscaleImage& image : images->images) {
            if (image.width <= 0 || image.height <= 0 || !image.data) finding("an image without pixels was handed out");
            if (image.points.size() != image.descriptors.size()) finding("points and descriptors differ in number");
            // Reads every pixel: a short buffer shows under ASan.
            unsigned sum = 0;
            for (std::size_t k = 0; k < std::size_t(image.width) * std::size_t(image.height); ++k) sum += image.data.get()[k];
            (void)sum;
        }
    }
}

template <typename T>
void append(std::vector<std::uint8_t>& bytes, T value) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// One IMU sample at time 0: it comes before any set.
std::vector<std::uint8_t> one_imu_sample() {
    std::vector<std::uint8_t> bytes(sizeof(fq::Imu), 0);
    const double t = 0.0;
    std::memcpy(bytes.data() + 88, &t, sizeof(t));
    return bytes;
}

// One set of one 1 × 1 image at the largest time: every finite IMU sample comes before it.
std::vector<std::uint8_t> one_late_set() {
    std::vector<std::uint8_t> bytes;
    append(bytes, DBL_MAX);
    append(bytes, std::int64_t{0});
    append(bytes, std::uint64_t{1});
    append(bytes, std::int32_t{1});
    append(bytes, std::int32_t{1});
    append(bytes, std::int64_t{1});
    bytes.push_back(7);
    append(bytes, std::uint64_t{0});
    append(bytes, std::uint64_t{0});
    return bytes;
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
    fq::CalibrationModels calibration;
    fq::CalibrationModels::CalibrationModel model;
    model.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
    model.values = {4, 3, 2, 2, 2, 1.5};
    calibration.calibrations = {model, model};
    fq::save_txt_binary(scratchFolder() + "calib_fisheyes", calibration);
}

void runInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> imu = one_imu_sample(), set = one_late_set();
    writeScratchFile("imus.bin", imu.data(), imu.size());
    writeScratchFile("fisheyes.bin", data, size);
    replay(scratchFolder());
    writeScratchFile("fisheyes.bin", set.data(), set.size());
    writeScratchFile("imus.bin", data, size);
    replay(scratchFolder());
}

}  // namespace wq::fuzz
