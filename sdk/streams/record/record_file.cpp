// Record sequence files: the size-prefixed header and index, the records' bounds, the verifier
// limits shared by every buffer of the format, and the UUID text form.
#include "sdk/streams/record/record_file.h"

#include "sdk/core/logger.h"

#include <wq/record.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <flatbuffers/minireflect.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace wq {

namespace record {

namespace {

// Reads sequence files and checks their buffers before anyone uses them. Opening a SequenceReader
// parses the header, which holds the position of the index, and then the index, which describes
// the records. Each read then goes through readAt for the bounds and verifyRecord for the
// structure. Parsed pointers refer into the caller's or the reader's byte buffers and are valid
// only while those stay unchanged. The stream is shared state: reads move its position and reset
// its error flags.
std::optional<std::uint64_t> fileSize(std::ifstream& file) {
    file.clear();
    const auto here = file.tellg();
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    file.seekg(here);
    if (here < 0 || end < 0 || !file.good()) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

// A little-endian uint32 at the current position; 0 when fewer than four bytes are left.
std::uint32_t readLength(std::ifstream& file) {
    unsigned char bytes[4] = {};
    // The bytes are joined by shifts, so the result does not depend on the host's byte order: 10
    // 01 00 00 in hex gives 0x110, or 272. The casts keep the shift by 24 out of signed
    // arithmetic.
    file.read(reinterpret_cast<char*>(bytes), 4);
    if (file.gcount() != 4) return 0;
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// The length-prefixed buffer at the current position: false when the prefix is missing, the
// length exceeds what the file still holds, or the read comes up short.
bool readSizePrefixed(std::ifstream& file, std::vector<std::uint8_t>& buffer) {
    buffer.clear();
    const std::uint32_t length = readLength(file);
    const auto here = file.tellg();
    // A length of 0 also stands for a missing prefix, so an empty buffer counts as a failure. The
    // position is taken after the prefix, where the data starts.
    if (length == 0 || here < 0) return false;
    return readAt(file, static_cast<std::uint64_t>(here), length, buffer);
}

}  // namespace

// Reads exactly size bytes or fails with an empty buffer. Every call overwrites the buffer, so
// tables obtained from its earlier content become invalid.
bool readAt(std::ifstream& file, std::uint64_t position, std::uint64_t size, std::vector<std::uint8_t>& buffer) {
    buffer.clear();
    // An earlier read that hit the end leaves flags set that would make the next seek or read
    // fail.
    file.clear();
    const auto total = fileSize(file);
    // Testing position first keeps the subtraction from wrapping, and position + size, which could
    // overflow, is never formed. In a file of 100 bytes, position 90 with size 20 fails because 20
    // > 10.
    if (!total || position > *total || size > *total - position) return false;
    if (position > std::uint64_t(std::numeric_limits<std::streamoff>::max())) return false;
    file.seekg(static_cast<std::streamoff>(position), std::ios::beg);
    if (!file.good()) return false;
    // Allocated only after the bounds test, so a wrong length cannot request more memory than the
    // file has bytes.
    buffer.resize(size);
    file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
    if (file.gcount() != static_cast<std::streamsize>(size)) {
        buffer.clear();
        return false;
    }
    return true;
}

}  // namespace record

// Reads from the current position, so the stream must stand at the header. The result points into
// buffer, which the caller has to keep alive and unchanged.
const fbs::RecordSequenceHeader* parseHeader(std::ifstream& file, const std::string& name,
                                             std::vector<std::uint8_t>& buffer) {
    if (!file.good()) {
        log::getLogger()->error("Cannot open file with {} data or file is empty.", name);
        return nullptr;
    }
    if (!record::readSizePrefixed(file, buffer) ||
        !fbs::verifyRecord<fbs::RecordSequenceHeader>(buffer.data(), buffer.size())) {
        log::getLogger()->error("Error parsing the header part of the [{}] data file.", name);
        return nullptr;
    }
    // Printing walks the whole table, so it must come after verification.
    log::getLogger()->trace("{} header: \n{}", name,
                            flatbuffers::FlatBufferToString(buffer.data(), fbs::RecordSequenceHeaderTypeTable()));
    return flatbuffers::GetRoot<fbs::RecordSequenceHeader>(buffer.data());
}

const fbs::RecordSequenceIndex* parseIndex(std::ifstream& file, std::uint64_t position, const std::string& name,
                                           std::vector<std::uint8_t>& buffer) {
    if (!file.good()) {
        log::getLogger()->error("Cannot open file with {} data or file is empty.", name);
        return nullptr;
    }
    // Cleared first so that the size in the error message below belongs to this attempt, not to an
    // earlier one.
    buffer.clear();
    bool read = false;
    // Positions beyond the signed stream offset would turn negative in the cast; they count as a
    // failed read.
    if (position <= std::uint64_t(std::numeric_limits<std::streamoff>::max())) {
        file.seekg(static_cast<std::streamoff>(position), std::ios::beg);
        read = file.good() && record::readSizePrefixed(file, buffer);
    }
    const fbs::RecordSequenceIndex* index =
        read && fbs::verifyRecord<fbs::RecordSequenceIndex>(buffer.data(), buffer.size())
            ? flatbuffers::GetRoot<fbs::RecordSequenceIndex>(buffer.data())
            : nullptr;
    // The verifier checks a vector's length field, not its 64-bit elements: a file can place the
    // times or positions off their alignment, where reading them is not defined.
    const auto aligned = [](const auto* vector) {
        // An absent vector passes here; its length counts as 0 when the reader compares the three
        // vectors.
        return !vector || reinterpret_cast<std::uintptr_t>(vector->Data()) % alignof(std::uint64_t) == 0;
    };
    if (!index || !aligned(index->timestamps()) || !aligned(index->dataPointers())) {
        log::getLogger()->error("Error parsing the index part of the [{}] data file (size: {}).", name,
                                buffer.size());
        return nullptr;
    }
    return index;
}

namespace fbs {

namespace {

// Allows 64 levels of nesting and 1000000 tables, with alignment checks on. Both checking
// functions use it, so the limits are the same for every buffer.
flatbuffers::Verifier verifier(const std::uint8_t* data, std::size_t size) {
    return flatbuffers::Verifier(data, size, 64, 1000000, true);
}

// Longer than the root offset, with a root offset that is positive and inside the buffer.
bool rootInside(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size <= sizeof(flatbuffers::uoffset_t)) return false;
    std::int32_t root = 0;
    // Copied because data may not be aligned for a 32-bit read. As the type is signed, offsets
    // from 2^31 up turn negative and are refused.
    std::memcpy(&root, data, sizeof root);
    return root > 0 && static_cast<std::size_t>(root) < size;
}

// Gives 0 to 15, so 'b' and 'B' are both 11, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool verifyDevice(const std::uint8_t* data, std::size_t size) {
    if (!rootInside(data, size)) return false;
    auto v = verifier(data, size);
    // The null argument means that no file identifier is expected.
    return v.VerifyBuffer<Device>(nullptr);
}

template <typename Table>
bool verifyRecord(const std::uint8_t* data, std::size_t size) {
    if (!rootInside(data, size)) return false;
    auto v = verifier(data, size);
    return v.VerifyBuffer<Table>(nullptr);
}

// The template is defined in this file only, so a table type without a line here fails at link
// time elsewhere.
template bool verifyRecord<Imu>(const std::uint8_t*, std::size_t);
template bool verifyRecord<FisheyeImages>(const std::uint8_t*, std::size_t);
template bool verifyRecord<FisheyeKeyPoints>(const std::uint8_t*, std::size_t);
template bool verifyRecord<RecordSequenceHeader>(const std::uint8_t*, std::size_t);
template bool verifyRecord<RecordSequenceIndex>(const std::uint8_t*, std::size_t);
template bool verifyRecord<FisheyeCameras>(const std::uint8_t*, std::size_t);
template bool verifyRecord<ImuCalibration>(const std::uint8_t*, std::size_t);
template bool verifyRecord<UnifiedCameraModel>(const std::uint8_t*, std::size_t);
template bool verifyRecord<PolynomialDistortionCameraModel>(const std::uint8_t*, std::size_t);
template bool verifyRecord<SpecialUnifiedCameraModel>(const std::uint8_t*, std::size_t);
template bool verifyRecord<DepthImage>(const std::uint8_t*, std::size_t);
template bool verifyRecord<Pose>(const std::uint8_t*, std::size_t);
template bool verifyRecord<PointCloud>(const std::uint8_t*, std::size_t);
template bool verifyRecord<Surface>(const std::uint8_t*, std::size_t);

// Reads groups of 8, 4, 4, 4 and 12 hex digits with dashes between them: 32 digits for 16 bytes.
// Any mismatch returns all zeros, even when some bytes were already filled, and callers take that
// as "not a UUID".
std::array<std::uint8_t, 16> stringToUuid(const std::string& text) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    std::array<std::uint8_t, 16> out{};
    std::size_t pos = 0;
    std::size_t nibble = 0;
    for (std::size_t g = 0; g < std::size(kGroups); ++g) {
        if (g > 0) {
            if (pos >= text.size() || text[pos] != '-') return {};
            ++pos;
        }
        for (std::size_t k = 0; k < kGroups[g]; ++k, ++pos, ++nibble) {
            // The length test comes before the access, so short text ends as a bad digit.
            const int d = pos < text.size() ? hexDigit(text[pos]) : -1;
            if (d < 0) return {};
            // The first digit of a pair fills the high half of the byte: "3f" gives 0x30 and then
            // 0x3f.
            out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 == 0 ? d << 4 : d));
        }
    }
    return out;
}

std::string uuidToString(const Uuid& uuid) {
    boost::uuids::uuid u{};
    // Bytes keep their order, so stringToUuid turns the text back into the same sixteen bytes.
    for (std::size_t i = 0; i < 16; ++i) u.data[i] = uuid.bytes()->Get(i);
    return boost::uuids::to_string(u);
}

}  // namespace fbs
}  // namespace wq

namespace wq::record {

template <typename Table>
bool SequenceReader<Table>::open(std::ifstream& file, const std::string& name) {
    m_header = parseHeader(file, name, m_headerBuffer);
    // The header must come first because it tells where the index is. Each has its own member
    // buffer, since both tables stay in use after opening.
    m_index = m_header ? parseIndex(file, m_header->sequenceIndexPointer(), name, m_indexBuffer) : nullptr;
    if (!m_index) return false;
    const std::size_t times = m_index->timestamps() ? m_index->timestamps()->size() : 0;
    const std::size_t pointers = m_index->dataPointers() ? m_index->dataPointers()->size() : 0;
    const std::size_t sizes = m_index->dataSizes() ? m_index->dataSizes()->size() : 0;
    log::getLogger()->trace("{} index parsed : {}", name, times);
    m_name = name;
    // The three vectors run in parallel, one entry per record. With 100 times, 100 pointers and 99
    // sizes the reader still opens but has size 0, so a loop over it reads nothing; callers use
    // consistent() to tell this from an empty sequence.
    m_consistent = pointers == times && sizes == times;
    m_size = m_consistent ? times : 0;
    return true;
}

template <typename Table>
bool SequenceReader<Table>::consistent() const {
    // The lengths are counted again only for the message, which is logged on every call while they
    // differ.
    if (!m_consistent && m_index) {
        const std::size_t times = m_index->timestamps() ? m_index->timestamps()->size() : 0;
        const std::size_t pointers = m_index->dataPointers() ? m_index->dataPointers()->size() : 0;
        const std::size_t sizes = m_index->dataSizes() ? m_index->dataSizes()->size() : 0;
        log::getLogger()->error("{} index vectors differ in length: timestamps {}, dataPointers {}, dataSizes {}",
                                m_name, times, pointers, sizes);
    }
    return m_consistent;
}

// The index i must be below the reader's size. A null result concerns this record alone, so the
// caller can go on with the next. The table lives in buffer and is lost on the next read into it.
template <typename Table>
const Table* SequenceReader<Table>::read(std::ifstream& file, std::size_t i, const char* tableName,
                                         std::vector<std::uint8_t>& buffer) const {
    if (!readAt(file, position(i), bytes(i), buffer) || !fbs::verifyRecord<Table>(buffer.data(), buffer.size())) {
        log::getLogger()->error("Error parsing {} data {}/{} (@{} size={}), data is skipped.", tableName, i, m_size,
                                position(i), bytes(i));
        return nullptr;
    }
    return flatbuffers::GetRoot<Table>(buffer.data());
}

// Each of these types also needs its verifyRecord instantiation above.
template class SequenceReader<fbs::Imu>;
template class SequenceReader<fbs::FisheyeImages>;
template class SequenceReader<fbs::FisheyeKeyPoints>;

}  // namespace wq::record
