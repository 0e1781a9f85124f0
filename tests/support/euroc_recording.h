// The EuRoC layout turned into a recording folder of the SDK's format: calibration.bin (two PDCM
// cameras 752 × 480 with k1, k2, p1, p2 and T_BS, no IMU calibration), imu.bin (the samples from
// the first image pair to 50 ms after the last) and fisheye_images.bin, with index and host times
// counted from the first IMU sample written and header origin 0. No keypoint file.
#pragma once

#include <filesystem>

namespace wq::test {

struct EurocRecordingSummary {
    std::size_t imuSamples = 0;  // written, the first at firstImuTime
    std::size_t imageSets = 0;
    double firstImuTime = 0.0;  // EuRoC seconds of the recording's time 0
};

// std::runtime_error when the EuRoC files cannot be read or the folder written.
EurocRecordingSummary writeEurocRecording(const std::filesystem::path& mav0, const std::filesystem::path& folder);

}  // namespace wq::test
