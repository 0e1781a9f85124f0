// Writers of recordings for the replay tests: record sequence files (size-prefixed header, the
// records, size-prefixed index) and device calibration files, built with the SDK's own writers.
#pragma once

#include <wq/record.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

// One record of a sequence: its index time (µs on the header's clock) and its FlatBuffer.
struct SequenceRecord {
    std::int64_t timeUs = 0;
    std::vector<std::uint8_t> bytes;
};

struct RecordSequence {
    std::uint64_t hostTimestampUs = 0;  // H: the time origin of the index times
    std::uint16_t versionId = 1;
    std::uint64_t unixTimestampUs = 0;
    std::string dataType;
    std::string deviceId;
    std::vector<SequenceRecord> records;
};

// A finished FlatBuffer whose root is the table `build` returns.
template <typename Build>
std::vector<std::uint8_t> finishedBuffer(Build build) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(build(fbb));
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// The record of an SDK value, written by the SDK's Serialize.
template <typename T>
std::vector<std::uint8_t> recordOf(const T& value) {
    return finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::Serialize<T>{}(fbb, value); });
}
// A two-camera keypoint set (the SDK writes none): per camera size, all 2·size floats and 32·size bytes.
std::vector<std::uint8_t> keypointRecord(const FisheyeKeyPoints<2, 32>& keypoints);

// The file bytes: header (written twice, so that the index position it holds is final), the
// records in order, then the index.
std::vector<std::uint8_t> sequenceFile(const RecordSequence& sequence);

// A Device table with this identifier (as uuid or id), the fisheye calibrations and, when given,
// the IMU calibration.
std::vector<std::uint8_t> calibrationFile(const std::string& id, const std::vector<CalibrationEx>& fisheye,
                                          const std::optional<ImuSensorCalibration>& imu, double timeOffset = 0.0);

// Throws std::runtime_error when the file cannot be written.
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// The recording folder's files.
inline constexpr const char* kCalibrationFile = "calibration.bin";
inline constexpr const char* kImuFile = "imu.bin";
inline constexpr const char* kImagesFile = "fisheye_images.bin";
inline constexpr const char* kKeyPointsFile = "fisheye_keypoints.bin";

}  // namespace wq::test
