// The replay program's recording reader: the input as a recording's fisheyes.bin and as its
// imus.bin (beside a valid calibration), read record by record to the end. Every set handed out
// must hold images of w × h pixels with as many descriptors as points.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "recording_device.h"

#include <fq/slam_types.h>

#include <cstdio>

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
    writeScratchFile("imus.bin", nullptr, 0);
    writeScratchFile("fisheyes.bin", data, size);
    replay(scratchFolder());
    writeScratchFile("fisheyes.bin", nullptr, 0);
    writeScratchFile("imus.bin", data, size);
    replay(scratchFolder());
}

}  // namespace wq::fuzz
