/*
 * Converts a EuRoC folder into the calibration, IMU and stereo image files of a recording. Each
 * sample or pair becomes a timed record, and a sequence is gathered in memory before its file is
 * written. The first IMU sample kept sets time zero for both sequences, so the samples are chosen
 * before any record is made.
 */
#include "tests/support/euroc_recording.h"

#include "tests/support/euroc_rig.h"
#include "tests/support/record_writer.h"
#include "tools/euroc2rec/euroc_to_recording.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace wq::test {

namespace {

GrayScaleImage readImage(const std::filesystem::path& file) {
    const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    // The single memcpy below needs 8-bit pixels, which the greyscale flag gives, and rows without
    // gaps, hence the continuity check.
    if (grey.empty() || !grey.isContinuous()) throw std::runtime_error("cannot read " + file.string());
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[grey.total()]);
    std::memcpy(pixels.get(), grey.data, grey.total());
    // The aliasing constructor shares ownership of the array, so the pixels live as long as any
    // copy of this pointer and are freed with delete[].
    return {std::size_t(grey.cols), std::size_t(grey.rows), std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

std::int64_t microseconds(double seconds) { return std::llround(seconds * 1e6); }

}  // namespace

EurocRecordingSummary writeEurocRecording(const std::filesystem::path& mav0, const std::filesystem::path& folder) {
    const EurocRig rig = read_euroc_rig(mav0);
    const auto pairs = euroc_pairs(mav0);
    const std::vector<ImuData> all = read_euroc_imu(mav0);
    if (pairs.empty()) throw std::runtime_error("no image pairs in " + mav0.string());
    const auto pairTime = [](const auto& pair) { return std::stod(pair.first.stem().string()) * 1e-9; };
    // The samples from the first pair to 50 ms after the last: what the images need around them.
    std::vector<ImuData> imus;
    for (const ImuData& s : all) {
        // The 1e-6 slack keeps a sample taken at the very time of the first pair, whose time is
        // parsed by another route and may differ in the last digits of the double.
        if (s.time >= pairTime(pairs.front()) - 1e-6 && s.time <= pairTime(pairs.back()) + 0.05) imus.push_back(s);
    }
    if (imus.empty()) throw std::runtime_error("no IMU samples around the image pairs in " + mav0.string());
    std::filesystem::create_directories(folder);
    EurocRecordingSummary summary;
    summary.firstImuTime = imus.front().time;

    writeBytes(folder / kCalibrationFile,
               calibrationFile("euroc", {wq::euroc::sdk_camera(rig.cameras[0]), wq::euroc::sdk_camera(rig.cameras[1])}, std::nullopt));

    constexpr double kGravity = 9.80665;  // the reader's samples are in g
    RecordSequence imu;
    imu.dataType = "Imu";
    imu.deviceId = "euroc";
    for (const ImuData& s : imus) {
        Imu sample;
        for (int k = 0; k < 3; ++k) {
            sample.gyro[std::size_t(k)] = s.gyro[k];
            // 1 g becomes 9.80665, undoing the division in read_euroc_imu.
            sample.accel[std::size_t(k)] = s.accel[k] * kGravity;
        }
        // Both stamps come from the same rounded integer, so they agree: a sample 0.005 s after
        // time zero gets t = 5000 and a host time of 0.005.
        const std::int64_t t = microseconds(s.time - summary.firstImuTime);
        sample.hostTimestamp = double(t) * 1e-6;
        sample.edgeTimestampUs = t;
        imu.records.push_back({t, recordOf(sample)});
    }
    writeBytes(folder / kImuFile, sequenceFile(imu));
    summary.imuSamples = imu.records.size();

    RecordSequence images;
    images.dataType = "FisheyeImages";
    images.deviceId = "euroc";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        FisheyeImages set;
        const double time = pairTime(pairs[i]);
        const std::int64_t t = microseconds(time - summary.firstImuTime);
        set.id = std::int64_t(i);
        set.hostTimestamp = double(t) * 1e-6;
        set.edgeTimestampUs = t;
        set.images = {readImage(pairs[i].first), readImage(pairs[i].second)};
        images.records.push_back({t, recordOf(set)});
    }
    writeBytes(folder / kImagesFile, sequenceFile(images));
    summary.imageSets = images.records.size();
    return summary;
}

}  // namespace wq::test
