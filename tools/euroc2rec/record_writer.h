// Writers of the SDK's recording format: record sequence files (size-prefixed header, the records,
// size-prefixed index) and device calibration files, built with the SDK's own table writers.
#pragma once

#include <wq/record.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wq::recording {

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

// The same file written record by record, so that a long sequence is never held in memory whole.
// `sequence.records` is not read. Throws std::runtime_error naming the file when a write fails.
class SequenceFileWriter {
public:
    SequenceFileWriter(const std::filesystem::path& file, RecordSequence sequence);
    void add(std::int64_t timeUs, const std::vector<std::uint8_t>& bytes);
    // Writes the index and the final header; nothing may be added after.
    void finish();

private:
    void check() const;

    std::filesystem::path m_path;
    RecordSequence m_sequence;
    std::ofstream m_out;
    std::size_t m_headerSize = 0;
    std::uint64_t m_position = 0;
    std::vector<std::int64_t> m_times;
    std::vector<std::uint64_t> m_pointers;
    std::vector<std::uint32_t> m_sizes;
};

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

}  // namespace wq::recording
