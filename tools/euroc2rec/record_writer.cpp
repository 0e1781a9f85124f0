/*
 * Builds the SDK's record files out of FlatBuffers. A sequence file is a 4-byte length and the
 * header, the records' bytes back to back, then a 4-byte length and an index of times, positions
 * and sizes. The header holds the index position, known only after the last record, so its size is
 * measured first with a placeholder. sequenceFile() assembles this in memory, while
 * SequenceFileWriter streams it: construct, add() for each record, then finish() once.
 */
#include "tools/euroc2rec/record_writer.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <stdexcept>

namespace wq::recording {

namespace {

// Lowest byte first whatever the machine: 300 becomes 44, 1, 0, 0.
void appendLength(std::vector<std::uint8_t>& out, std::size_t length) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(length >> (8 * k)));
}

std::vector<std::uint8_t> headerBuffer(const RecordSequence& s, std::uint64_t indexPointer) {
    return finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        return fbs::CreateRecordSequenceHeaderDirect(fbb, s.versionId, indexPointer, s.unixTimestampUs,
                                                     s.hostTimestampUs, s.dataType.c_str(), s.deviceId.c_str());
    });
}

// Entry i of the three lists describes record i, so they must have equal lengths.
std::vector<std::uint8_t> indexBuffer(const std::vector<std::int64_t>& times, const std::vector<std::uint64_t>& pointers,
                                      const std::vector<std::uint32_t>& sizes) {
    return finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        return fbs::CreateRecordSequenceIndexDirect(fbb, &times, &pointers, &sizes);
    });
}

// The placeholder has the final value's width: a 0 would be left out of the table.
std::size_t headerSize(const RecordSequence& s) { return headerBuffer(s, ~std::uint64_t(0)).size(); }

std::uint32_t recordSize(std::size_t bytes) {
    // The index keeps sizes in 32 bits; a larger one would wrap in the cast and point readers to
    // the wrong end.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("record larger than 4 GiB");
    return static_cast<std::uint32_t>(bytes);
}

}  // namespace

std::vector<std::uint8_t> keypointRecord(const FisheyeKeyPoints<2, 32>& keypoints) {
    return finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        std::vector<flatbuffers::Offset<fbs::Features>> features;
        for (const auto& f : keypoints.descriptors) {
            // A negative size counts as no features, since converted directly it would become a
            // huge length.
            const std::size_t n = f.size > 0 ? std::size_t(f.size) : 0;
            // Three features give 6 keypoint numbers and 96 descriptor bytes. A null array is
            // written as an empty vector. Both vectors are made before CreateFeatures, because
            // FlatBuffers does not allow building one object inside another.
            const auto points = fbb.CreateVector(f.keypoints.get(), f.keypoints ? 2 * n : 0);
            const auto bytes = fbb.CreateVector(f.descriptors.get(), f.descriptors ? 32 * n : 0);
            features.push_back(fbs::CreateFeatures(fbb, f.size, points, bytes));
        }
        return fbs::CreateFisheyeKeyPointsDirect(fbb, keypoints.id, keypoints.hostTimestamp,
                                                 keypoints.edgeTimestampUs, &features);
    });
}

std::vector<std::uint8_t> sequenceFile(const RecordSequence& sequence) {
    const std::size_t size = headerSize(sequence);
    // Positions count from the start of the file. With a header of 100 bytes the first record is
    // at 104, and if it has 50 bytes the next is at 154.
    std::uint64_t position = 4 + size;
    std::vector<std::int64_t> times;
    std::vector<std::uint64_t> pointers;
    std::vector<std::uint32_t> sizes;
    for (const auto& r : sequence.records) {
        times.push_back(r.timeUs);
        pointers.push_back(position);
        sizes.push_back(recordSize(r.bytes.size()));
        position += r.bytes.size();
    }
    // After the loop position is just past the last record, where the index's length prefix goes.
    const std::vector<std::uint8_t> header = headerBuffer(sequence, position);
    // A header of another size would shift every record away from the position already noted for
    // it.
    if (header.size() != size) throw std::logic_error("record sequence header changed size");
    const std::vector<std::uint8_t> index = indexBuffer(times, pointers, sizes);
    std::vector<std::uint8_t> out;
    appendLength(out, header.size());
    out.insert(out.end(), header.begin(), header.end());
    for (const auto& r : sequence.records) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    appendLength(out, index.size());
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

SequenceFileWriter::SequenceFileWriter(const std::filesystem::path& file, RecordSequence sequence)
    : m_path(file), m_sequence(std::move(sequence)), m_out(file, std::ios::binary) {
    // Records come through add(); any passed in with the sequence are dropped, and just its header
    // fields are used.
    m_sequence.records.clear();
    m_headerSize = headerSize(m_sequence);
    // Room for the length and the header, written with its final index position by finish().
    m_out.write(std::string(4 + m_headerSize, '\0').data(), static_cast<std::streamsize>(4 + m_headerSize));
    m_position = 4 + m_headerSize;
    check();
}

// The bytes go straight to the stream, so memory grows by one index entry per record and not by
// the record itself.
void SequenceFileWriter::add(std::int64_t timeUs, const std::vector<std::uint8_t>& bytes) {
    m_times.push_back(timeUs);
    // Noted before m_position moves on, so it is the record's first byte.
    m_pointers.push_back(m_position);
    m_sizes.push_back(recordSize(bytes.size()));
    m_out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    m_position += bytes.size();
    check();
}

// Call once, after the last add(). Until then the file starts with zero bytes and has no index.
void SequenceFileWriter::finish() {
    std::vector<std::uint8_t> tail;
    const std::vector<std::uint8_t> index = indexBuffer(m_times, m_pointers, m_sizes);
    appendLength(tail, index.size());
    tail.insert(tail.end(), index.begin(), index.end());
    // Must be written before the seek below, while the stream still stands at the end of the
    // records.
    m_out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    // m_position was not moved by the index, so it still names the index's length prefix.
    const std::vector<std::uint8_t> header = headerBuffer(m_sequence, m_position);
    if (header.size() != m_headerSize) throw std::logic_error("record sequence header changed size");
    std::vector<std::uint8_t> head;
    appendLength(head, header.size());
    head.insert(head.end(), header.begin(), header.end());
    // Goes back over the room the constructor left; the equal size keeps the first record intact.
    m_out.seekp(0);
    m_out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Closing flushes what is still buffered and marks the stream on failure, so the check has to
    // follow it.
    m_out.close();
    check();
}

// A stream does not throw by default and stays failed after an error, so one test after a group of
// writes catches a failure in any of them.
void SequenceFileWriter::check() const {
    if (!m_out) throw std::runtime_error("cannot write " + m_path.string());
}

std::vector<std::uint8_t> calibrationFile(const std::string& id, const std::vector<CalibrationEx>& fisheye,
                                          const std::optional<ImuSensorCalibration>& imu, double timeOffset) {
    return finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        const auto cameras = fbs::Serialize<FisheyeCameras>{}(fbb, fisheye, timeOffset);
        // Without an IMU calibration the device still gets an IMU sensor entry, with nothing in
        // it.
        const auto imuSensor =
            imu ? fbs::CreateImuSensor(fbb, fbs::Serialize<ImuSensorCalibration>{}(fbb, *imu)) : fbs::CreateImuSensor(fbb);
        const auto uuid = fbs::stringToUuid(id);
        // Sixteen zero bytes count as no UUID: the id is then stored as text, and otherwise as the
        // UUID alone.
        const bool nil = uuid == std::array<std::uint8_t, 16>{};
        const auto text = nil ? fbb.CreateString(id) : flatbuffers::Offset<flatbuffers::String>();
        const fbs::Uuid u(flatbuffers::span<const std::uint8_t, 16>(uuid.data(), 16));
        return fbs::CreateDevice(fbb, nil ? nullptr : &u, text, 0, cameras, 0, 0, imuSensor);
    });
}

// Replaces an existing file. If opening fails, the write fails too, so the single check covers
// both.
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace wq::recording
