// Reading the parts of a record sequence file: every length taken from the file is checked
// against the bytes the file holds before a buffer is sized for it.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

namespace wq::record {

// Reads `size` bytes at `position` into buffer. False, with buffer emptied, when they do not lie
// inside the file or the read comes up short.
bool readAt(std::ifstream& file, std::uint64_t position, std::uint64_t size, std::vector<std::uint8_t>& buffer);

}  // namespace wq::record

#include <wq/record.h>

#include <string>

namespace wq::record {

// A record sequence file opened for reading: its verified header and index, then its records one
// by one, each read and verified on its own.
template <typename Table>
class SequenceReader {
public:
    // Reads the header and the index; false (with the error line) when either fails.
    bool open(std::ifstream& file, const std::string& name);
    // True when the three index vectors have one entry per record; otherwise an error line with
    // their lengths, and the reader holds no records.
    bool consistent() const;
    const fbs::RecordSequenceHeader& header() const { return *m_header; }
    // After a failed open: whether the header was read (the index then failed).
    bool headerRead() const { return m_header != nullptr; }
    std::size_t size() const { return m_size; }
    std::int64_t timeUs(std::size_t i) const { return m_index->timestamps()->Get(static_cast<flatbuffers::uoffset_t>(i)); }
    std::uint64_t position(std::size_t i) const {
        return m_index->dataPointers()->Get(static_cast<flatbuffers::uoffset_t>(i));
    }
    std::uint32_t bytes(std::size_t i) const { return m_index->dataSizes()->Get(static_cast<flatbuffers::uoffset_t>(i)); }
    // Record i, verified; null, with the error line, when it lies outside the file or fails.
    // The result lives in buffer.
    const Table* read(std::ifstream& file, std::size_t i, const char* tableName, std::vector<std::uint8_t>& buffer) const;

private:
    std::vector<std::uint8_t> m_headerBuffer;
    std::vector<std::uint8_t> m_indexBuffer;
    const fbs::RecordSequenceHeader* m_header = nullptr;
    const fbs::RecordSequenceIndex* m_index = nullptr;
    std::size_t m_size = 0;
    bool m_consistent = false;
    std::string m_name;
};

extern template class SequenceReader<fbs::Imu>;
extern template class SequenceReader<fbs::FisheyeImages>;
extern template class SequenceReader<fbs::FisheyeKeyPoints>;

}  // namespace wq::record
