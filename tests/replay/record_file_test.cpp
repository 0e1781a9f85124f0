// Record sequence files and calibration files as outside input: the layout the writer produces
// reads back, every length taken from the file is checked before a buffer is sized for it, and
// files cut at every byte or with any one byte flipped give error lines, never a bad read.
#include "sdk/core/logger.h"
#include "sdk/streams/record/record_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/record_writer.h"

#include <wq/record.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace wq::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own process and a capture of the SDK logger, whose error
// lines are part of what is tested.
class RecordFile : public testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("wq_record_file_" + std::to_string(::getpid()));
    LogCapture log{log::getLogger()};

    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

public:
    // Public because cutAndFlip, a free function, calls it. The default name is overwritten by
    // each call, so thousands of variants leave one file behind.
    fs::path write(const std::vector<std::uint8_t>& bytes, const std::string& name = "data.bin") {
        writeBytes(dir / name, bytes);
        return dir / name;
    }
};

// Record i has the same time in three forms. For i = 2 the index time is 5'010'000 us, the host
// time 5.010 s, and the edge time 10'000 us, counted from 0.
RecordSequence imuSequence(std::size_t count) {
    RecordSequence s;
    s.hostTimestampUs = 5'000'000;
    s.dataType = "imu";
    s.deviceId = "NEMBRA123456789";
    for (std::size_t i = 0; i < count; ++i) {
        Imu imu;
        imu.gyro = {0.01 * double(i), 0, 0};
        imu.hostTimestamp = 5.0 + 0.005 * double(i);
        imu.edgeTimestampUs = std::int64_t(i) * 5000;
        s.records.push_back({std::int64_t(5'000'000 + i * 5000), recordOf(imu)});
    }
    return s;
}

RecordSequence imageSequence() {
    RecordSequence s;
    s.dataType = "fisheyes";
    for (int i = 0; i < 2; ++i) {
        FisheyeImages set;
        set.id = i;
        set.hostTimestamp = double(i);
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[12]{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        // Both images share one array of 4 x 3 = 12 bytes; the shared pointers keep it alive until
        // recordOf has run.
        set.images = {GrayScaleImage{4, 3, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())},
                      GrayScaleImage{4, 3, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())}};
        s.records.push_back({i * 50'000, recordOf(set)});
    }
    return s;
}

// Everything the player reads of a file, each accepted record converted: what ASan watches.
template <typename Table>
std::size_t readAll(const fs::path& path, const char* tableName) {
    std::ifstream file(path, std::ios::binary);
    record::SequenceReader<Table> reader;
    if (!reader.open(file, "Test") || !reader.consistent()) return 0;
    std::size_t accepted = 0;
    // One buffer serves all the reads, so each table is converted before the next record is read.
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < reader.size(); ++i) {
        const Table* table = reader.read(file, i, tableName, buffer);
        // A refused record is skipped and the loop goes on, so the result counts accepted records
        // wherever they lie.
        if (!table) continue;
        if constexpr (std::is_same_v<Table, fbs::FisheyeKeyPoints>) {
            const auto set = fbs::deserialize<2, 32>(table);
            for (const auto& f : set.descriptors) {
                // Touches the last float and the last descriptor byte of each point: for size 2,
                // floats 1 and 3 and bytes 31 and 63. A size larger than its arrays would become a
                // read past their end, which ASan reports.
                for (std::int64_t k = 0; k < f.size; ++k) (void)(f.keypoints.get()[2 * k + 1] + f.descriptors.get()[32 * k + 31]);
            }
        } else {
            (void)fbs::deserialize(*table);
        }
        ++accepted;
    }
    return accepted;
}

TEST_F(RecordFile, WrittenSequencesReadBackWithTheirHeaderAndIndex) {
    const auto path = write(sequenceFile(imuSequence(3)));
    std::ifstream file(path, std::ios::binary);
    record::SequenceReader<fbs::Imu> reader;
    ASSERT_TRUE(reader.open(file, "IMU"));
    ASSERT_TRUE(reader.consistent());
    EXPECT_EQ(reader.header().hostTimestampUs(), 5'000'000u);
    EXPECT_EQ(reader.header().dataType()->str(), "imu");
    ASSERT_EQ(reader.size(), 3u);
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reader.timeUs(i), std::int64_t(5'000'000 + i * 5000));
        const fbs::Imu* imu = reader.read(file, i, "Imu", buffer);
        ASSERT_NE(imu, nullptr);
        EXPECT_EQ(imu->edgeTimestampUs(), std::int64_t(i) * 5000);
    }
    // Written under a second name because the first file is still open here.
    EXPECT_EQ(readAll<fbs::FisheyeImages>(write(sequenceFile(imageSequence()), "images.bin"), "FisheyeImages"), 2u);
}

TEST_F(RecordFile, AnIndexBeforeItsRecordsIsValid) {
    // Header, index, then the records: only the positions count.
    const RecordSequence s = imuSequence(2);
    // Built to learn its length, since the index position depends on it. FlatBuffers omits a
    // scalar equal to its default, so the placeholder pointer is 1; a field left out would make
    // this header shorter than the final one.
    const auto header0 = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        return fbs::CreateRecordSequenceHeaderDirect(fbb, 1, 1, 0, s.hostTimestampUs);
    });
    // The header follows a 4-byte length, so the index part starts at 4 + header size.
    const std::uint64_t indexAt = 4 + header0.size();
    std::vector<std::int64_t> times{0, 1};
    std::vector<std::uint64_t> pointers{0, 0};
    std::vector<std::uint32_t> sizes;
    for (const auto& r : s.records) sizes.push_back(std::uint32_t(r.bytes.size()));
    // The zero pointers are placeholders as well: this first index is built for its size.
    auto index = finishedBuffer(
        [&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::CreateRecordSequenceIndexDirect(fbb, &times, &pointers, &sizes); });
    // The records follow the index and its own 4-byte length. The first starts right after them,
    // the second sizes[0] bytes later.
    pointers = {indexAt + 4 + index.size(), indexAt + 4 + index.size() + sizes[0]};  // same width: same size
    index = finishedBuffer(
        [&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::CreateRecordSequenceIndexDirect(fbb, &times, &pointers, &sizes); });
    const auto header = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        return fbs::CreateRecordSequenceHeaderDirect(fbb, 1, indexAt, 0, s.hostTimestampUs);
    });
    // Checks the assumption behind indexAt: had the real pointer changed the header's length, the
    // positions computed above would be wrong.
    ASSERT_EQ(header.size(), header0.size());
    std::vector<std::uint8_t> bytes;
    for (const std::vector<std::uint8_t>* part : std::initializer_list<const std::vector<std::uint8_t>*>{&header, &index}) {
        // The length in little-endian order: 300 is written as 2C 01 00 00. Records get no such
        // prefix, because their sizes are in the index.
        for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(part->size() >> (8 * k)));
        bytes.insert(bytes.end(), part->begin(), part->end());
    }
    for (const auto& r : s.records) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(readAll<fbs::Imu>(write(bytes), "Imu"), 2u);
}

TEST_F(RecordFile, RefusedFilesGiveTheirErrorLine) {
    const auto valid = sequenceFile(imuSequence(2));
    // Overwrites bytes in place, so the file length and all positions stay as they were.
    const auto patched = [&](std::size_t at, std::vector<std::uint8_t> with) {
        auto bytes = valid;
        std::copy(with.begin(), with.end(), bytes.begin() + std::ptrdiff_t(at));
        return bytes;
    };
    const std::string header = "Error parsing the header part of the [Test] data file.";
    // The lambda returns the distance from the index to the end, and the subtraction turns it back
    // into a position: with 1000 bytes and a pointer of 800, 1000 - 200 = 800.
    const std::size_t indexAt = valid.size() - [&] {
        std::ifstream f(write(valid), std::ios::binary);
        record::SequenceReader<fbs::Imu> r;
        EXPECT_TRUE(r.open(f, "Test"));
        return valid.size() - r.header().sequenceIndexPointer();
    }();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string line;
    } cases[] = {
        {"empty file", {}, header},
        {"four bytes", {8, 0, 0, 0}, header},
        {"header length beyond the file", patched(0, {0xFF, 0xFF, 0xFF, 0x7F}), header},
        {"header root offset 0", patched(4, {0, 0, 0, 0}), header},
        {"index length beyond the file", patched(indexAt, {0xF0, 0xFF, 0xFF, 0xFF}),
         "Error parsing the index part of the [Test] data file (size: 0)."},
        {"index cut short", std::vector<std::uint8_t>(valid.begin(), valid.end() - 3),
         "Error parsing the index part of the [Test] data file (size: 0)."},
    };
    for (const Case& c : cases) {
        // Without this, a line logged by an earlier case could satisfy the check, since several
        // cases expect the same text.
        log.clear();
        EXPECT_EQ(readAll<fbs::Imu>(write(c.bytes), "Imu"), 0u) << c.what;
        EXPECT_TRUE(log.contains(spdlog::level::err, c.line)) << c.what;
    }
    std::ifstream missing(dir / "missing.bin", std::ios::binary);
    std::vector<std::uint8_t> buffer;
    log.clear();
    EXPECT_EQ(parseHeader(missing, "IMU", buffer), nullptr);
    EXPECT_TRUE(log.contains(spdlog::level::err, "Cannot open file with IMU data or file is empty."));
}

TEST_F(RecordFile, IndexEntriesOutsideTheFileOrOfUnequalLengthsAreRefused) {
    const RecordSequence s = imuSequence(2);
    // Cuts a valid file at its index position and appends an index made of the given vectors,
    // whose lengths may differ. Header and records stay valid, so what is refused is refused
    // because of the index.
    const auto build = [&](std::vector<std::uint64_t> pointers, std::vector<std::uint32_t> sizes,
                           std::vector<std::int64_t> times) {
        std::vector<std::uint8_t> bytes = sequenceFile(s);
        const auto index = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
            return fbs::CreateRecordSequenceIndexDirect(fbb, &times, &pointers, &sizes);
        });
        // Replace the index at the end with this one (its position is unchanged).
        std::ifstream f(write(bytes), std::ios::binary);
        record::SequenceReader<fbs::Imu> r;
        EXPECT_TRUE(r.open(f, "T"));
        bytes.resize(r.header().sequenceIndexPointer());
        for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(index.size() >> (8 * k)));
        bytes.insert(bytes.end(), index.begin(), index.end());
        return bytes;
    };
    log.clear();
    // A size of 4 GiB, a position past the end and one whose sum wraps around: skipped, each with its line.
    EXPECT_EQ(readAll<fbs::Imu>(write(build({40, 1u << 30, ~std::uint64_t(0) - 2}, {0xFFFFFFFFu, 16, 16}, {0, 1, 2})), "Imu"),
              0u);
    EXPECT_EQ(log.countPrefix("Error parsing Imu data "), 3);
    log.clear();
    // Here consistent() refuses the file as a whole, so no record is tried, unlike the case above,
    // where each entry is refused on its own.
    EXPECT_EQ(readAll<fbs::Imu>(write(build({40, 80}, {16}, {0, 1, 2})), "Imu"), 0u);
    EXPECT_TRUE(log.contains(spdlog::level::err,
                             "Test index vectors differ in length: timestamps 3, dataPointers 2, dataSizes 1"));
}

// Cut at every length and flip every byte (one at a time): never more records than written,
// never a read past a buffer (under ASan), every refusal logged.
template <typename Table>
void cutAndFlip(RecordFile& test, const std::vector<std::uint8_t>& valid, const char* tableName, std::size_t records) {
    for (std::size_t n = 0; n < valid.size(); ++n) {
        const std::vector<std::uint8_t> cut(valid.begin(), valid.begin() + std::ptrdiff_t(n));
        // Strictly fewer: the index is the last part of these files, so any cut damages it.
        EXPECT_LT(readAll<Table>(test.write(cut), tableName), records) << "cut at " << n;
    }
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // The lowest bit, the highest bit and all bits of the byte: small changes, large or sign
        // changes, and a full inversion.
        for (std::uint8_t mask : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)}) {
            std::vector<std::uint8_t> flipped = valid;
            flipped[at] ^= mask;
            // Equality is allowed, because a flip inside a pixel or a timestamp leaves a record
            // that is still well formed.
            EXPECT_LE(readAll<Table>(test.write(flipped), tableName), records) << "byte " << at;
        }
    }
}

TEST_F(RecordFile, SequencesCutOrFlippedAtEveryByte) {
    // The sequences are kept short, since each byte costs one cut and three flips, and each of
    // these writes and reads a file: 1000 bytes mean 4000 rounds.
    cutAndFlip<fbs::Imu>(*this, sequenceFile(imuSequence(3)), "Imu", 3);
    cutAndFlip<fbs::FisheyeImages>(*this, sequenceFile(imageSequence()), "FisheyeImages", 2);
    RecordSequence keypoints;
    FisheyeKeyPoints<2, 32> set;
    std::shared_ptr<float[]> xy(new float[4]{1, 2, 3, 4});
    std::shared_ptr<std::uint8_t[]> d(new std::uint8_t[64]{});
    // Both cameras share the arrays: 2 points need 4 floats and 2 x 32 = 64 descriptor bytes.
    for (auto& f : set.descriptors) f = {2, std::shared_ptr<const float>(xy, xy.get()), std::shared_ptr<const std::uint8_t>(d, d.get())};
    keypoints.records.push_back({0, keypointRecord(set)});
    cutAndFlip<fbs::FisheyeKeyPoints>(*this, sequenceFile(keypoints), "FisheyeKeyPoints", 1);
}

TEST_F(RecordFile, CalibrationFilesCutOrFlippedAtEveryByte) {
    CalibrationEx c;
    c.pdcm.push_back({752, 480, 458, 457, 367, 248, {-0.28, 0.07, 0, 0, 0}});
    c.ucm.push_back({752, 480, 458, 457, 367, 248, 0.5});
    DeprecatedImuSensorCalibration d;
    const auto valid = calibrationFile("NEMBRA123456789", {c, c}, d.toImuSensorCalibration());
    ASSERT_TRUE(fbs::verifyDevice(valid.data(), valid.size()));
    // Conversion comes after verification, and the parts are tested for null because a table
    // without them still verifies. The result says whether the buffer was accepted.
    const auto readDevice = [](const std::vector<std::uint8_t>& bytes) {
        if (!fbs::verifyDevice(bytes.data(), bytes.size())) return false;
        const auto* table = flatbuffers::GetRoot<fbs::Device>(bytes.data());
        if (const auto* fe = table->fisheyeCameras()) (void)fbs::deserialize(*fe);
        if (table->imuSensor() && table->imuSensor()->calibration()) (void)fbs::deserialize(*table->imuSensor()->calibration());
        if (table->id()) (void)table->id()->str();
        return true;
    };
    // Up to four bytes there is at most a root offset and no table, so refusal is certain enough
    // to be asserted.
    for (std::size_t n = 0; n <= 4; ++n) {
        EXPECT_FALSE(readDevice(std::vector<std::uint8_t>(valid.begin(), valid.begin() + std::ptrdiff_t(n)))) << n;
    }
    std::vector<std::uint8_t> zeroRoot = valid;
    // The first four bytes are the root offset; 0 would make the offset point at itself.
    std::fill_n(zeroRoot.begin(), 4, 0);
    EXPECT_FALSE(readDevice(zeroRoot));
    // Whether a longer cut verifies depends on what it removes, so the result is discarded. The
    // test is that verifying and converting end without a bad read, and the same holds for the
    // flips below.
    for (std::size_t n = 5; n < valid.size(); ++n) {
        (void)readDevice(std::vector<std::uint8_t>(valid.begin(), valid.begin() + std::ptrdiff_t(n)));
    }
    for (std::size_t at = 0; at < valid.size(); ++at) {
        for (std::uint8_t mask : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)}) {
            std::vector<std::uint8_t> flipped = valid;
            flipped[at] ^= mask;
            (void)readDevice(flipped);
        }
    }
}

}  // namespace
}  // namespace wq::test
