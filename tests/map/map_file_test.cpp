/*
 * Tests the binary map format from both sides: bytes assembled by hand are compared with what the
 * writers produce, and the same bytes go through three readers whose maps are compared record by
 * record. A small map and its golden byte string are the common base, and many cases edit one of
 * them, serialize and read again. The hostile cases read into a map that already holds data, so
 * that a refused input can be shown to leave it as it was. Later tests run whole files through the
 * coordinate change, compare stored corpus files with the fixtures, and follow the gravity
 * estimate through the header. Tests that check a log line set the log level and start the capture
 * before the call that logs.
 */
#include "slam/map/map_file.h"

#include "slam/map/solution.h"
#include "slam_api/include/fq/slam_types.h"
#include "slam_api/src/api_conversions.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/map_builder.h"

#include <cereal/archives/binary.hpp>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <sys/resource.h>

#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;

// As a count this also makes size arithmetic wrap: kMax64 * 32 is 2^64 - 32 modulo 2^64.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Little-endian byte builder, independent of the writer.
struct Bytes {
    std::string data;
    // Shifting out the low byte first gives the same bytes on any host: 19 becomes 13 00 00 00 00
    // 00 00 00 in hex. Like the other appenders it returns the builder, so a record can be written
    // as one chain.
    Bytes& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) data.push_back(char(v >> (8 * i)));
        return *this;
    }
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(char(v >> (8 * i)));
        return *this;
    }
    Bytes& u16(std::uint16_t v) {
        data.push_back(char(v & 0xff));
        data.push_back(char(v >> 8));
        return *this;
    }
    // The conversion keeps the two's complement bits, so the link value -1 becomes four ff bytes.
    Bytes& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    // Stores the bit pattern, not a converted number: 1.0f is 0x3f800000, written as 00 00 80 3f.
    Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    // The rotation goes out column by column, then the translation: 12 doubles, 96 bytes.
    // count_words steps over the same 96 bytes for each camera.
    Bytes& transform(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) f64(R(r, c));
        for (int i = 0; i < 3; ++i) f64(t(i));
        return *this;
    }
    // A count word followed by the values, the form of a camera's parameter list; 8 values take 72
    // bytes.
    Bytes& list(const std::vector<double>& values) {
        u64(values.size());
        for (double v : values) f64(v);
        return *this;
    }
    // Record 1: count 19, the 600 header bytes field by field, 8 zero bytes.
    Bytes& header(const MapVersion& h) {
        // The count is in units of 32 bytes, the size of a range: 19 * 32 = 608, which is the 600
        // header bytes and 8 of padding. With the count word itself the record takes 616 bytes,
        // the offset at which several tests split a file.
        u64(19);
        u64(h.magic[0]).u64(h.magic[1]).u64(h.version).u64(h.size).u64(h.uuid[0]).u64(h.uuid[1]);
        u64(h.device).u64(h.reserved_word).u64(h.date).u64(h.descriptor).u64(h.precision).u64(h.quality);
        // The 12 words above take 96 bytes, so the reserved words fill the other 504 bytes: 63
        // words.
        for (std::uint64_t r : h.reserved) u64(r);
        return u64(0);
    }
};

// Fixed values make the written bytes repeatable. The magic words keep the defaults of MapVersion.
// Each reserved word holds its own index, so a dropped or shifted word changes the bytes, and word
// 0 stays 0, which is not the gravity tag.
MapVersion fixed_header(std::uint64_t version = 2) {
    MapVersion h;
    h.version = version;
    h.size = 600;
    h.uuid = {0x0102030405060708ULL, 0x1112131415161718ULL};
    h.date = 1234567;
    h.descriptor = 1;
    h.quality = 42;
    for (std::size_t i = 0; i < h.reserved.size(); ++i) h.reserved[i] = i;
    return h;
}

// The leading 2 selects the list layout whose second value is the model type code. Type 0 has six
// values after these two, 8 in all; type 9 below has 24, 26 in all.
const std::vector<double> kPinholeList{2, 0, 640, 480, 300, 300, 320, 240};
const std::vector<double> kGpdcmList{2,     9,      640,   480,   300,    300,   320,   240,   0.01,  -0.02, 0.003,
                                     0.001, -0.002, 0.004, 0.1,   -0.05,  0.02,  0.001, 0.002, 0.003, 0.004,
                                     0.005, 0.006,  0.007, 0.008, -0.009};

// The flat list of a writable model of each type code the writer supports.
std::vector<double> model_list(int type) {
    switch (type) {
        case 0: return kPinholeList;
        case 1: return {2, 1, 640, 480, 300, 300, 320, 240, 0.8};
        case 4: return {2, 4, 640, 480, 300, 300, 320, 240, 0.01, -0.02, 0.001, 0.0005, 0.002, 0.1, -0.1};
        case 6: return {2, 6, 640, 480, 300, 300, 320, 240, 0.02, -0.01, 0.002, -0.0005};
        case 8: return {2, 8, 640, 480, 300, 300, 320, 240, 0.6, 1.1, 0.9, 0.05};
        case 9: return kGpdcmList;
    }
    // An unlisted code gives an empty list, which the readers take as a camera without a model;
    // the round-trip cases use listed codes only.
    return {};
}

UCM model_of(const std::vector<double>& list) {
    UCM ucm;
    ucm.import_var(list);
    return ucm;
}

// Seed 1 gives 1.00, 1.25, up to 4.75. Quarter steps are exact in a float, so the golden bytes can
// be computed separately and still match bit for bit.
w::DescriptorFACD descriptor(float seed) {
    std::array<float, 16> v{};
    for (int i = 0; i < 16; ++i) v[i] = seed + 0.25f * float(i);
    return w::DescriptorFACD(v);
}

// 1 keyframe, 2 cameras (types 0 and 9), 3 points, 4 observations (one without point).
Solution tiny_map() {
    Solution map;
    map.map_version = fixed_header();
    Eigen::Matrix3d R;
    // A cyclic permutation: a proper rotation that is not symmetric, so a writer or reader that
    // swaps rows and columns changes the result.
    R << 0, 0, 1, 1, 0, 0, 0, 1, 0;
    map.cameras.cameras.emplace_back(fq::Transform_<double>(R, Eigen::Vector3d(0.1, 0.2, 0.3)), model_of(kPinholeList));
    map.cameras.cameras.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.1, 0, 0)),
                                     model_of(kGpdcmList));
    map.poses.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)), 2.5);
    for (int j = 0; j < 3; ++j) {
        map.add(Eigen::Vector3d(j, 1.5 * j, 4 + j));
        // Each point gets its empty list here, before the observations are added, because adding
        // one with a point index also enters it in that point's list.
        map.i3d_to_i2d.emplace_back();
    }
    map.add(Eigen::Vector2f(10.5f, 20.25f), descriptor(1), 0);
    map.add(Eigen::Vector2f(30.0f, 40.0f), descriptor(2), 1);
    // Arguments are pose, camera, first and end, with end exclusive. Camera 0 owns observations
    // [0, 2) and camera 1 owns [2, 4), so each range is added once its observations are in.
    map.ranges.emplace_back(0, 0, 0, 2);
    map.add(Eigen::Vector2f(50.0f, 60.0f), descriptor(3), 2);
    // Without a point index the observation gets the link -1 and appears in no list.
    map.add(Eigen::Vector2f(70.0f, 80.0f), descriptor(4));
    map.ranges.emplace_back(0, 1, 2, 4);
    return map;
}

// Spells out the file record by record in the order the format fixes: header, ranges, cameras,
// points, poses, 2-D points, descriptors, links, lists, unused_inlier3d_. Only the camera
// transforms are taken from the map; other values are repeated here, so a change to tiny_map needs
// the same change in this function.
std::string tiny_map_golden() {
    const Solution m = tiny_map();
    Bytes b;
    b.header(fixed_header());
    b.u64(2);
    b.u64(0).u64(0).u64(0).u64(2);
    b.u64(0).u64(1).u64(2).u64(4);
    b.u64(2);
    b.transform(m.cameras.cameras[0].R, m.cameras.cameras[0].t).list(kPinholeList);
    b.transform(m.cameras.cameras[1].R, m.cameras.cameras[1].t).list(kGpdcmList);
    b.u64(3);
    for (int j = 0; j < 3; ++j) b.f64(j).f64(1.5 * j).f64(4 + j);
    // A pose takes 120 bytes: 96 for the transform, the tag word 12345678, the time in seconds as
    // a double, and a zero word. The tag tells this time block from the older one in
    // time_blocks_file.
    b.u64(1).transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)).u64(12345678).f64(2.5).u64(0);
    b.u64(4).f32(10.5f).f32(20.25f).f32(30).f32(40).f32(50).f32(60).f32(70).f32(80);
    b.u64(4);
    for (int d = 1; d <= 4; ++d) {
        float norm2 = 0;
        for (int i = 0; i < 16; ++i) {
            const float v = float(d) + 0.25f * float(i);
            b.f32(v);
            norm2 += v * v;
        }
        // The stored norm is the one the descriptor computed, since a sum taken in another order
        // could differ in the last bit. The next check ties it to the plain formula within 1e-3.
        b.f32(descriptor(float(d)).norm);
        EXPECT_NEAR(descriptor(float(d)).norm, std::sqrt(norm2), 1e-3);
    }
    b.u64(4).i32(0).i32(1).i32(2).i32(-1);
    // Each point's list has a count of its own: three lists, each with one observation.
    // Observation 3 is missing because its link is -1.
    b.u64(3).u64(1).i32(0).u64(1).i32(1).u64(1).i32(2);
    b.u64(0);
    return b.data;
}

// Records 2..10 of a version-2 or version-1 map: no camera, no pose, one 2-D point (640, 400)
// with its descriptor, no point.
std::string records_with_one_p2d(bool version1) {
    Bytes b;
    // Ranges, cameras, points and poses, all empty. With no camera and no pose the required number
    // of ranges is 0, so the lone 2-D point lies outside any range and is still accepted.
    b.u64(0).u64(0).u64(0).u64(0);
    if (version1)
        b.u64(1).u16(640).u16(400);
    else
        b.u64(1).f32(640).f32(400);
    b.u64(1);
    for (int i = 0; i < 16; ++i) b.f32(float(i));
    // Deliberately far from the true norm of 0 to 15, about 35.2. The value survives reading and
    // writing, which shows that the readers take the stored norm and do not recompute it.
    b.f32(1.0f);
    b.u64(1).i32(-1).u64(0).u64(0);
    return b.data;
}

std::string write(Solution& map) { return serialize_to_string(map); }

// Session stands for parse_solution_from_buf, Buffer for buf_to_object and Archive for load on a
// cereal archive. The session reader insists on a header, leaves unused_inlier3d_ alone and does
// not size p3d_flags; the other two accept a file without header, restore that list and size the
// flags.
enum class ReaderKind { Session, Buffer, Archive };
const ReaderKind kReaders[] = {ReaderKind::Session, ReaderKind::Buffer, ReaderKind::Archive};
const char* name(ReaderKind r) {
    return r == ReaderKind::Session ? "session" : r == ReaderKind::Buffer ? "buf_to_object" : "load";
}

void read(ReaderKind reader, const std::string& bytes, Solution& map) {
    // A new buffer for each call, so every reader starts at byte 0.
    std::stringbuf buffer(bytes, std::ios::in | std::ios::binary);
    switch (reader) {
        case ReaderKind::Session: parse_solution_from_buf(&buffer, map); break;
        case ReaderKind::Buffer: buf_to_object(&buffer, map); break;
        case ReaderKind::Archive: {
            std::istream in(&buffer);
            cereal::BinaryInputArchive archive(in);
            load(archive, map);
            break;
        }
    }
}

bool same_range(const w::Range& a, const w::Range& b) {
    return a.pose == b.pose && a.camera == b.camera && a.first == b.first && a.end == b.end;
}

// Covers the records that all readers restore. The header, unused_inlier3d_ and p3d_flags are left
// to the callers, because the readers differ on them or a test changes them.
void expect_same_records(const Solution& a, const Solution& b) {
    ASSERT_EQ(a.ranges.size(), b.ranges.size());
    for (std::size_t i = 0; i < a.ranges.size(); ++i) EXPECT_TRUE(same_range(a.ranges[i], b.ranges[i])) << i;
    ASSERT_EQ(a.cameras.size(), b.cameras.size());
    for (std::size_t c = 0; c < a.cameras.size(); ++c) {
        EXPECT_EQ(a.cameras.cameras[c].R, b.cameras.cameras[c].R);
        EXPECT_EQ(a.cameras.cameras[c].t, b.cameras.cameras[c].t);
        EXPECT_EQ(a.cameras.cameras[c].ucm.export_var(), b.cameras.cameras[c].ucm.export_var());
    }
    ASSERT_EQ(a.p3ds.size(), b.p3ds.size());
    for (std::size_t i = 0; i < a.p3ds.size(); ++i) EXPECT_EQ(a.p3ds[i], b.p3ds[i]);
    ASSERT_EQ(a.poses.size(), b.poses.size());
    for (std::size_t i = 0; i < a.poses.size(); ++i) EXPECT_TRUE(a.poses[i] == b.poses[i]) << i;
    ASSERT_EQ(a.p2ds.size(), b.p2ds.size());
    for (std::size_t i = 0; i < a.p2ds.size(); ++i) EXPECT_EQ(a.p2ds[i], b.p2ds[i]);
    ASSERT_EQ(a.descriptors.size(), b.descriptors.size());
    for (std::size_t i = 0; i < a.descriptors.size(); ++i) {
        EXPECT_EQ(a.descriptors[i].values, b.descriptors[i].values);
        EXPECT_EQ(a.descriptors[i].norm, b.descriptors[i].norm);
        // The file has no place for the binary mark, so a descriptor read back is never binary,
        // whatever it was when written.
        EXPECT_FALSE(b.descriptors[i].is_binary);
    }
    EXPECT_EQ(a.i2d_to_i3d, b.i2d_to_i3d);
    EXPECT_EQ(a.i3d_to_i2d, b.i3d_to_i2d);
}

// Compares the struct as bytes, reserved words included, so one changed bit anywhere in the header
// counts.
bool same_header(const MapVersion& a, const MapVersion& b) { return std::memcmp(&a, &b, sizeof(MapVersion)) == 0; }

// ---------------------------------------------------------------------------------------------

TEST(MapFileGolden, EmptyMapAndTinyMapMatchHandBuiltBytes) {
    Solution empty;
    empty.map_version = fixed_header();
    Bytes expected;
    expected.header(fixed_header());
    // Records 2 to 10 are each a single zero count: 616 + 9 * 8 = 688 bytes.
    for (int i = 0; i < 9; ++i) expected.u64(0);
    const std::string bytes = write(empty);
    EXPECT_EQ(bytes.size(), 688u);
    EXPECT_EQ(bytes, expected.data);

    Solution tiny = tiny_map();
    EXPECT_EQ(write(tiny), tiny_map_golden());

    // The same bytes through every writer.
    std::stringbuf buffer(std::ios::out | std::ios::binary);
    serialize_to_buf(&buffer, tiny);
    EXPECT_EQ(buffer.str(), tiny_map_golden());
    // The process id keeps test processes that run at the same time from sharing the file.
    const auto path = std::filesystem::temp_directory_path() / ("wq_map_file_" + std::to_string(getpid()) + ".bin");
    serialize_to_file(path.string(), tiny);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    const std::string from_file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(from_file, tiny_map_golden());
    Solution from_path;
    parse_solution_from_file(path.string(), from_path);
    expect_same_records(tiny, from_path);
    std::filesystem::remove(path);
}

TEST(MapFileGolden, WriterErrorsReachTheCaller) {
    Solution map = tiny_map();
    map.cameras.cameras[1].ucm.import_var({2, 3, 640, 480, 300, 300, 320, 240, 0.5, 1.0});  // EUCM: no flat form
    try {
        write(map);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Calibration::export_var type not supported");
    }
    EXPECT_THROW(serialize_to_buf(nullptr, tiny_map()), std::runtime_error);
    EXPECT_THROW(serialize_to_file("/nonexistent-folder/map.bin", tiny_map()), std::runtime_error);
    // A buffer that takes no byte: the archive's write error.
    struct Full : std::streambuf {
        // cereal compares the number of bytes taken with the number it asked for and throws its
        // own exception, which derives from std::runtime_error.
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    } full;
    EXPECT_THROW(serialize_to_buf(&full, tiny_map()), std::runtime_error);
}

struct RoundTripCase {
    int cameras;
    int type;
};

// A builder map whose cameras all take the model of the case's type code, with a fixed header
// and a few values in unused_inlier3d_.
Solution builder_map(const RoundTripCase& rc, int keyframes, int points) {
    wq::test::MapBuilderOptions options;
    options.cameras = rc.cameras;
    options.keyframes = keyframes;
    options.points = points;
    options.unlinked_per_range = 1;
    Solution map = wq::test::build_map(options);
    // Replaces the builder's model through the same import the readers rely on, so export_var
    // gives back a list the writer can store.
    for (Camera& camera : map.cameras.cameras) camera.ucm.import_var(model_list(rc.type));
    map.map_version = fixed_header();
    // These numbers are stored as they are and not checked against the points: -3 is no valid
    // index, yet it has to come back unchanged.
    map.unused_inlier3d_ = {7, -3, 11};
    return map;
}

TEST(MapFileRoundTrip, BuilderMapsOfEveryWritableModelThroughBothReaders) {
    for (const RoundTripCase rc : {RoundTripCase{2, 0}, RoundTripCase{2, 1}, RoundTripCase{4, 4}, RoundTripCase{2, 6},
                                   RoundTripCase{4, 8}, RoundTripCase{4, 9}, RoundTripCase{4, 0}}) {
        SCOPED_TRACE(testing::Message() << rc.cameras << " cameras, type " << rc.type);
        Solution map = builder_map(rc, 4, 60);
        // A binary descriptor is stored by its values and norm only.
        map.descriptors[0] = w::DescriptorFACD(std::array<std::int16_t, 16>{1, 2, 3}, true);
        const std::string bytes = write(map);

        Solution session;
        read(ReaderKind::Session, bytes, session);
        EXPECT_TRUE(same_header(session.map_version, map.map_version));
        expect_same_records(map, session);
        // The session reader does not hand over this record, so its map is not written again here;
        // the new file would hold an empty list in place of the three values.
        EXPECT_TRUE(session.unused_inlier3d_.empty());
        EXPECT_EQ(session.descriptors[0].norm, 1.0f);

        for (ReaderKind reader : {ReaderKind::Buffer, ReaderKind::Archive}) {
            Solution archive;
            read(reader, bytes, archive);
            EXPECT_TRUE(same_header(archive.map_version, map.map_version));
            expect_same_records(map, archive);
            EXPECT_EQ(archive.unused_inlier3d_, map.unused_inlier3d_);
            EXPECT_EQ(archive.p3d_flags.size(), archive.p3ds.size());
            // The strongest check of the two archive readers: whatever they lost or changed in a
            // stored record would show up in the second file.
            EXPECT_EQ(write(archive), bytes);
        }
    }
}

TEST(MapFileRoundTrip, ReadersReplaceOnlyTheRecordsTheFileHolds) {
    Solution map = tiny_map();
    const std::string bytes = write(map);
    Solution target;
    // The target starts with values that tiny_map's file either lacks (fixed_poses, time_shift_us)
    // or holds as an empty record (unused_inlier3d_), so a reader that clears too much or too
    // little can be told apart.
    target.unused_inlier3d_ = {5};
    target.fixed_poses = {3};
    target.cameras.time_shift_us = 77;
    read(ReaderKind::Session, bytes, target);
    EXPECT_EQ(target.unused_inlier3d_, std::vector<std::int32_t>{5});
    EXPECT_EQ(target.fixed_poses, std::set<std::int32_t>{3});
    EXPECT_EQ(target.cameras.time_shift_us, 77);
    EXPECT_TRUE(target.p3d_flags.empty());  // the session reader does not call update_size
    read(ReaderKind::Buffer, bytes, target);
    // The file's empty list replaces the {5} here, while fixed_poses has no record in the file and
    // stays.
    EXPECT_TRUE(target.unused_inlier3d_.empty());
    EXPECT_EQ(target.p3d_flags.size(), 3u);
    EXPECT_EQ(target.fixed_poses, std::set<std::int32_t>{3});

    // A null buffer is a no-op.
    Solution untouched = tiny_map();
    // Differs from buf_to_object, which throws on a null buffer.
    parse_solution_from_buf(nullptr, untouched);
    EXPECT_EQ(write(untouched), bytes);
}

TEST(MapFileRoundTrip, VersionOneFileReadsAsVersionTwo) {
    Bytes v1;
    v1.header(fixed_header(1));
    const std::string file = v1.data + records_with_one_p2d(true);
    for (ReaderKind reader : kReaders) {
        SCOPED_TRACE(name(reader));
        Solution map;
        read(reader, file, map);
        ASSERT_EQ(map.p2ds.size(), 1u);
        EXPECT_EQ(map.p2ds[0], Eigen::Vector2f(640.0f, 400.0f));
        // The reader raises the version along with the data, because the points are held as floats
        // from then on and writing uses the version 2 layout.
        EXPECT_EQ(map.map_version.version, 2u);
        const std::string again = write(map);
        // One 2-D point grows from 4 to 8 bytes.
        EXPECT_EQ(again.size(), file.size() + 4);
        Bytes v2;
        v2.header(fixed_header(2));
        EXPECT_EQ(again, v2.data + records_with_one_p2d(false));
    }
}

// Two poses, no camera: the older time block (5, 2500000 µs, 0) and the tagged one.
std::string time_blocks_file() {
    Bytes b;
    // No ranges, cameras or points, then a count of two poses.
    b.header(fixed_header()).u64(0).u64(0).u64(0).u64(2);
    // In the older block the time is the middle word, in whole microseconds: 2500000 is 2.5 s. The
    // first word differs from the tag 12345678, which is how the two forms can be told apart.
    b.transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()).u64(5).u64(2500000).u64(0);
    b.transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()).u64(12345678).f64(2.5).u64(0);
    // 2-D points, descriptors, links, lists and unused_inlier3d_, all empty.
    for (int i = 0; i < 5; ++i) b.u64(0);
    return b.data;
}

TEST(MapFileRoundTrip, BothTimeBlocksReadAsSeconds) {
    for (ReaderKind reader : kReaders) {
        Solution map;
        read(reader, time_blocks_file(), map);
        ASSERT_EQ(map.poses.size(), 2u);
        EXPECT_EQ(map.poses[0].time, 2.5) << name(reader);
        EXPECT_EQ(map.poses[1].time, 2.5) << name(reader);
    }
}

TEST(MapFileRoundTrip, HeaderlessFileOnlyForTheArchiveReader) {
    Solution source = tiny_map();
    const std::string bytes = write(source);
    // Cuts off the whole header record, so the first word is now the range count, 2.
    const std::string headerless = bytes.substr(616);
    for (ReaderKind reader : {ReaderKind::Buffer, ReaderKind::Archive}) {
        Solution map;
        read(reader, headerless, map);
        // The missing header leaves version and magic at 0, and writing such a map logs the
        // message checked below.
        EXPECT_EQ(map.map_version.version, 0u);
        EXPECT_EQ(map.map_version.magic[0], 0u);
        expect_same_records(source, map);
        LogLevels levels(fq::log::ERROR, fq::log::NONE);
        StderrCapture capture;
        const std::string again = write(map);
        EXPECT_NE(capture.text().find("Saving a non versionned map"), std::string::npos);
        // Only the records are compared, since the map had no header to give back.
        EXPECT_EQ(again.substr(616), headerless);
    }
    Solution session = tiny_map();
    try {
        read(ReaderKind::Session, headerless, session);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        // The session reader takes the first word as the header's count and finds the 2 of the
        // ranges record.
        EXPECT_EQ(std::string(e.what()), "map file: header: 2 ranges, expected 19");
    }
    EXPECT_EQ(write(session), bytes);
}

TEST(MapFileRoundTrip, HeaderSizesBelowAndAbove600) {
    // The size field states how much of the header is meaningful, while the record keeps its 600
    // bytes whatever it says. 601 and kMax64 must not make a reader copy beyond the struct.
    for (const std::uint64_t size : {std::uint64_t(0), std::uint64_t(16), std::uint64_t(601), kMax64}) {
        SCOPED_TRACE(size);
        MapVersion h = fixed_header();
        h.size = size;
        Solution source = tiny_map();
        source.map_version = h;
        const std::string bytes = write(source);
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        for (ReaderKind reader : kReaders) {
            Solution map;
            read(reader, bytes, map);
            // Holds even for size 0 and 16, which end before the version word at byte 16 of the
            // header.
            EXPECT_EQ(map.map_version.version, 2u);
            if (size > 600) {
                EXPECT_TRUE(same_header(map.map_version, h));
            } else {
                EXPECT_EQ(map.map_version.quality, 0u);  // a default beyond the bytes copied
            }
            expect_same_records(source, map);
        }
        // The warning has to appear for the sizes above 600 and must be absent for the smaller
        // ones.
        EXPECT_EQ(capture.text().find("above 600") != std::string::npos, size > 600);
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile input

// Offset of every count word of a valid file, with the record it belongs to.
struct CountWord {
    std::string record;
    std::size_t offset;
};

// Walks a valid version 2 file by its own counts. No offset is checked against the end on the way,
// so the input must be well formed; the comparison with the file size at the end confirms that the
// walk stayed in step.
std::vector<CountWord> count_words(const std::string& f) {
    auto u64 = [&](std::size_t o) {
        std::uint64_t v;
        std::memcpy(&v, f.data() + o, 8);
        return v;
    };
    std::vector<CountWord> words;
    std::size_t o = 0;
    // Notes the count's offset, then skips the count and its elements. The header moves o to 8 +
    // 19 * 32 = 616; two ranges then move it to 616 + 8 + 64 = 688, where the camera count of the
    // tiny map starts.
    auto fixed = [&](const char* record, std::size_t element) {
        words.push_back({record, o});
        o += 8 + u64(o) * element;
    };
    fixed("header", 32);
    fixed("ranges", 32);
    const std::uint64_t ncam = u64(o);
    words.push_back({"cameras", o});
    o += 8;
    for (std::uint64_t c = 0; c < ncam; ++c) {
        // Skips the camera's transform. In the tiny map the first list count is therefore at 688 +
        // 8 + 96 = 792.
        o += 96;
        words.push_back({"camera " + std::to_string(c), o});
        o += 8 + 8 * u64(o);
    }
    fixed("3-D points", 24);
    fixed("poses", 120);
    fixed("2-D points", 8);
    fixed("descriptors", 68);
    fixed("2-D to 3-D links", 4);
    const std::uint64_t n = u64(o);
    words.push_back({"3-D to 2-D links", o});
    o += 8;
    // The lists vary in length, so each one's count is found by stepping over the list before it.
    for (std::uint64_t j = 0; j < n; ++j) {
        words.push_back({"3-D to 2-D links", o});
        o += 8 + 4 * u64(o);
    }
    fixed("unused_inlier3d_", 4);
    EXPECT_EQ(o, f.size());
    return words;
}

void put_u64(std::string& f, std::size_t offset, std::uint64_t v) { std::memcpy(f.data() + offset, &v, 8); }

// Every parse either yields a map that passes validation or throws std::runtime_error and leaves
// the map as it was. Returns whether the input was accepted.
bool parse_is_safe(ReaderKind reader, const std::string& bytes, const std::string& context) {
    // A map with content, not an empty one, so that a reader which changes a record before it
    // fails is caught by comparing the written bytes.
    Solution map = tiny_map();
    const std::string before = write(map);
    try {
        read(reader, bytes, map);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(write(map), before) << context << ": " << e.what();
        return false;
    } catch (...) {
        ADD_FAILURE() << context << ": not a std::runtime_error";
        return false;
    }
    // Links that disagree are only counted by this call, so they do not fail the check; a broken
    // range, count or index would throw.
    EXPECT_NO_THROW(validate_map_records(map)) << context;
    return true;
}

// The message is matched as a substring, so a case may give only the part that tells its fault
// from others. The target is compared afterwards even when the input was accepted.
void expect_refused(ReaderKind reader, const std::string& bytes, const std::string& message) {
    Solution map = tiny_map();
    const std::string before = write(map);
    try {
        read(reader, bytes, map);
        ADD_FAILURE() << name(reader) << " accepted; expected " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << name(reader) << ": " << e.what();
    }
    EXPECT_EQ(write(map), before);
}

// The edit works on the map and not on its bytes. This relies on the writer storing inconsistent
// maps without complaint, so the fault first meets a check in a reader.
struct BadCase {
    const char* label;
    std::function<void(Solution&)> edit;  // applied to the tiny map before writing
    const char* message;
};

TEST(MapFileHostile, StructuralFaultsAreRefusedByBothReaders) {
    // Each case breaks one rule of the tiny map: 2 ranges for 2 cameras and 1 pose, 4
    // observations, 3 points. The indices sit right at the limits, such as point 3 of 3 or link -2
    // just below the permitted -1. In the last case each listed index is valid, so only the
    // length, 5 against 4, is wrong.
    const BadCase cases[] = {
        {"range count", [](Solution& m) { m.ranges.pop_back(); }, "map file: ranges: 1 ranges for 2 cameras and 1 poses"},
        {"range pose", [](Solution& m) { m.ranges[1].pose = 1; }, "map file: ranges: range 1 has pose 1"},
        {"range camera", [](Solution& m) { m.ranges[1].camera = 2; }, "map file: ranges: range 1 has camera 2"},
        {"range end", [](Solution& m) { m.ranges[1].end = 5; }, "outside the 4 2-D points"},
        {"range reversed", [](Solution& m) { m.ranges[0].first = 3; }, "map file: ranges: range 0 runs [3, 2)"},
        {"ranges overlap", [](Solution& m) { m.ranges[1].first = 1; }, "range 1 starts at 1, before the previous end 2"},
        {"descriptor count", [](Solution& m) { m.descriptors.pop_back(); }, "map file: 2-D points: 4 2-D points, 3 descriptors"},
        {"link count", [](Solution& m) { m.i2d_to_i3d.push_back(-1); }, "map file: 2-D points:"},
        {"list count", [](Solution& m) { m.i3d_to_i2d.pop_back(); }, "map file: 3-D to 2-D links: 2 lists for 3 points"},
        {"link past points", [](Solution& m) { m.i2d_to_i3d[3] = 3; }, "2-D point 3 links point 3"},
        {"link below -1", [](Solution& m) { m.i2d_to_i3d[3] = -2; }, "2-D point 3 links point -2"},
        {"listed i2d past", [](Solution& m) { m.i3d_to_i2d[2] = {4}; }, "point 2 lists 2-D point 4"},
        {"listed i2d negative", [](Solution& m) { m.i3d_to_i2d[2] = {-1}; }, "point 2 lists 2-D point -1"},
        {"list longer than p2ds", [](Solution& m) { m.i3d_to_i2d[2] = {0, 1, 2, 3, 0}; },
         "point 2 lists 5 observations, more than the 4 2-D points"},
    };
    for (const BadCase& c : cases) {
        Solution bad = tiny_map();
        c.edit(bad);
        const std::string bytes = write(bad);
        for (ReaderKind reader : kReaders) expect_refused(reader, bytes, c.message);
    }
}

TEST(MapFileHostile, LinkRuleMismatchesAreAcceptedWithOneWarning) {
    Solution odd = tiny_map();
    // The list of point 1 becomes {1, 0}. Validation counts two disagreements for this one extra
    // entry and returns the number; it does not throw.
    odd.i3d_to_i2d[1].push_back(0);  // i2d 0 in two lists, its back-link names point 0
    const std::string bytes = write(odd);
    LogLevels levels(fq::log::WARNING, fq::log::NONE);
    StderrCapture capture;
    Solution map;
    read(ReaderKind::Session, bytes, map);
    EXPECT_EQ(validate_map_records(map), 2u);
    const std::string text = capture.text();
    EXPECT_NE(text.find("2 links disagree"), std::string::npos) << text;
}

// Swaps in the given magic words and version and leaves the rest of fixed_header, so a refusal can
// be traced to these fields.
Bytes header_with(std::uint64_t m0, std::uint64_t m1, std::uint64_t version) {
    MapVersion h = fixed_header(version);
    h.magic = {m0, m1};
    Bytes b;
    b.header(h);
    return b;
}

TEST(MapFileHostile, HeaderAndCameraFaults) {
    Solution tiny = tiny_map();
    const std::string body = write(tiny).substr(616);
    auto with_count = [&](std::uint64_t n) {
        Bytes b;
        b.u64(n).u64(MapVersion::kMagic0).u64(MapVersion::kMagic1);
        // A record of n ranges is 4 * n words. Two are the magic words, the next is version 2 and
        // the rest are 0; n = 18 gives 72 words. The record is complete for its count, so the
        // count itself is what gets refused. With the magic in place the archive readers do not
        // take the record for plain ranges either.
        for (std::uint64_t i = 2; i < 4 * n; ++i) b.u64(i == 2 ? 2 : 0);
        return b.data + body;
    };
    expect_refused(ReaderKind::Session, with_count(18), "map file: header: 18 ranges, expected 19");
    expect_refused(ReaderKind::Buffer, with_count(20), "map file: header: 20 ranges, expected 19");
    expect_refused(ReaderKind::Archive, with_count(18), "map file: header: 18 ranges, expected 19");
    // Tried on the session reader, the one that cannot do without a header.
    expect_refused(ReaderKind::Session, header_with(1, MapVersion::kMagic1, 2).data + body,
                   "map file: header: not a versioned map file");
    for (const std::uint64_t version : {std::uint64_t(0), std::uint64_t(3), kMax64}) {
        const std::string f = header_with(MapVersion::kMagic0, MapVersion::kMagic1, version).data + body;
        for (ReaderKind reader : kReaders) expect_refused(reader, f, "Map version not supported " + std::to_string(version));
    }

    // Cameras: count and parameter caps, lists that fit no model, the import's own refusal.
    auto camera_file = [](std::uint64_t cameras, const std::vector<double>& list) {
        Bytes b;
        b.header(fixed_header()).u64(0).u64(cameras);
        // The loop is capped so that a huge camera count could not build a huge file. For 17
        // cameras all 17 blocks are present, so the refusal comes from the limit of 16 and not
        // from missing data.
        for (std::uint64_t c = 0; c < std::min<std::uint64_t>(cameras, 20); ++c)
            b.transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()).list(list);
        for (int i = 0; i < 8; ++i) b.u64(0);
        return b.data;
    };
    struct CameraCase {
        std::uint64_t cameras;
        std::vector<double> list;
        const char* message;
    };
    // A list fits when its length is the one its type code needs. Type 4 needs 15 values, so 8 are
    // refused, and a code must be a whole number from 0 to 11. A leading 1 is the older layout,
    // with no type code and 8 values in all; a leading 3 matches no layout, hence type unknown.
    const CameraCase camera_cases[] = {
        {17, kPinholeList, "map file: cameras: 17 cameras, at most 16"},
        {1, std::vector<double>(65, 2.0), "map file: camera 0: 65 parameters, at most 64"},
        {1, {2, 0, 640, 480, 300}, "map file: camera 0: 5 parameters do not fit model type 0"},
        {1, {2, 12, 640, 480, 300, 300, 320, 240}, "8 parameters do not fit model type 12"},
        {1, {2, 0.5, 640, 480, 300, 300, 320, 240}, "8 parameters do not fit model type 0.5"},
        {1, {2, -1, 640, 480, 300, 300, 320, 240}, "do not fit model type -1"},
        {1, {1, 300, 300, 320, 240, 0.8, 640}, "7 parameters do not fit model type 1"},
        {1, {3, 0, 640, 480, 300, 300, 320, 240}, "8 parameters do not fit model type unknown"},
        {2, {2, 4, 640, 480, 300, 300, 320, 240}, "map file: camera 0: 8 parameters do not fit model type 4"},
    };
    for (const CameraCase& c : camera_cases)
        for (ReaderKind reader : kReaders) expect_refused(reader, camera_file(c.cameras, c.list), c.message);

    // Accepted lists: empty (camera without model, an ERROR line), legacy, every type code.
    {
        LogLevels levels(fq::log::ERROR, fq::log::NONE);
        StderrCapture capture;
        Solution map;
        read(ReaderKind::Session, camera_file(1, {}), map);
        EXPECT_FALSE(map.cameras.cameras[0].ucm.model_d());
        EXPECT_NE(capture.text().find("cannot import camera model"), std::string::npos);
    }
    Solution legacy;
    read(ReaderKind::Session, camera_file(1, {1, 300, 300, 320, 240, 0.8, 640, 480}), legacy);
    EXPECT_EQ(legacy.cameras.cameras[0].ucm.type(), fq::CameraModelTypeCodes::UCMXI);
    // Values needed after the two leading ones, indexed by type code. Type 0 gives 2 + 6 = 8 and
    // type 9 gives 2 + 24 = 26, the lengths of the two lists at the top.
    const int value_counts[] = {6, 7, 7, 8, 13, 8, 10, 15, 10, 24, 13, 26};
    for (int type = 0; type < 12; ++type) {
        std::vector<double> list{2, double(type), 640, 480, 300, 300, 320, 240};
        // The smallest count is 6, so the eight given values are always kept and only zeros are
        // added.
        list.resize(2 + value_counts[type], 0.0);
        Solution map;
        read(ReaderKind::Session, camera_file(1, list), map);
        EXPECT_EQ(int(map.cameras.cameras[0].ucm.type()), type);
        // One value more or less does not fit.
        list.push_back(0.0);
        expect_refused(ReaderKind::Session, camera_file(1, list), "do not fit model type");
    }
}

TEST(MapFileHostile, TruncationAtEveryByte) {
    const std::string bytes = tiny_map_golden();
    // No prefix may pass for a shorter valid file. The last 8 bytes are the count of
    // unused_inlier3d_, so even the session reader, which does not keep that list, must insist on
    // its record being there.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::string cut = bytes.substr(0, n);
        for (ReaderKind reader : kReaders) {
            const std::string context = std::string(name(reader)) + " cut at " + std::to_string(n);
            Solution map = tiny_map();
            const std::string before = write(map);
            try {
                read(reader, cut, map);
                ADD_FAILURE() << context << " accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(write(map), before) << context;
                const std::string what = e.what();
                // The prefix shows that the map reader itself noticed the end of the data, not the
                // archive library with an error of its own.
                EXPECT_TRUE(what.starts_with("map file: ")) << context << ": " << what;
            }
        }
    }
}

TEST(MapFileHostile, EveryCountOverwritten) {
    wq::test::MapBuilderOptions options;
    options.keyframes = 2;
    options.points = 8;
    options.unlinked_per_range = 1;
    Solution small = wq::test::build_map(options);
    small.unused_inlier3d_ = {1, 2};
    const std::string bytes = write(small);
    const std::vector<CountWord> words = count_words(bytes);
    ASSERT_GT(words.size(), 12u);
    // The header's own words too: version, size, identifier.
    std::vector<CountWord> targets = words;
    // The first 12 words of the header struct, at offsets 8 to 96, after the count word. The
    // reserved words are left out.
    for (std::size_t w = 0; w < 12; ++w) targets.push_back({"header word " + std::to_string(w), 8 + 8 * w});
    for (const CountWord& word : targets) {
        // 0 and 1 shift the records that follow, 2^31 is just past a signed 32-bit integer, and
        // 2^63 times any even element size wraps to 0, which a plain size check would let through.
        for (const std::uint64_t v :
             {std::uint64_t(0), std::uint64_t(1), std::uint64_t(1) << 31, std::uint64_t(1) << 63, kMax64}) {
            std::string f = bytes;
            put_u64(f, word.offset, v);
            for (ReaderKind reader : kReaders)
                parse_is_safe(reader, f, std::string(name(reader)) + " " + word.record + "@" +
                                             std::to_string(word.offset) + " = " + std::to_string(v));
        }
    }
}

TEST(MapFileHostile, RandomByteFlips) {
    const std::string bytes = tiny_map_golden();
    // A fixed seed repeats the same trials from run to run, so a failing trial number can be
    // looked up again.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    // The mask starts at 1, so each flip changes its byte; a second flip at the same position may
    // still undo it.
    std::uniform_int_distribution<int> mask(1, 255), flips(1, 4);
    int accepted = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::string f = bytes;
        for (int k = flips(random); k > 0; --k) f[position(random)] ^= char(mask(random));
        for (ReaderKind reader : kReaders)
            accepted += parse_is_safe(reader, f, std::string(name(reader)) + " trial " + std::to_string(trial));
    }
    // Flips inside values (coordinates, descriptors) leave a valid file: both outcomes occur.
    EXPECT_GT(accepted, 0);
}

// A buffer that cannot seek: the readers cannot know the bytes left and must grow as data arrives.
class StreamOnly : public std::streambuf {
public:
    explicit StreamOnly(std::string bytes) : bytes_(std::move(bytes)) {
        // The get area points into the string owned by this object and covers all of it. Seeking
        // is not overridden, and the base class answers it with failure; at the end of the area
        // the base class reports end of file.
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// One definition remains after preprocessing. These macros are the ones GCC sets; Clang is asked
// through __has_feature.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The query sits in a nested #if because a compiler without __has_feature could not parse it even
// behind a defined() test in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(MapFileHostile, HugeCountsUnderAMemoryLimit) {
    if (kSanitized) GTEST_SKIP() << "sanitizer shadow memory needs more than the 1 GiB limit";
    // 2^40 points of 24 bytes are 24 TiB, far above the limit of 1 GiB. A reader that reserves by
    // the count alone runs into std::bad_alloc.
    const std::uint64_t huge = std::uint64_t(1) << 40;
    std::vector<std::pair<std::string, std::string>> files;
    {
        Bytes b;
        b.header(fixed_header()).u64(0).u64(0).u64(huge);
        // Real data after the count, 32768 bytes or 1365 whole points, so a growing reader gets
        // some way before the data ends.
        for (int i = 0; i < 4096; ++i) b.f64(1.0);
        files.emplace_back("points", b.data);
    }
    {
        Bytes b;
        // Ranges, cameras, points, poses and 2-D points are empty, which puts the huge count on
        // the descriptors.
        b.header(fixed_header()).u64(0).u64(0).u64(0).u64(0).u64(0).u64(huge);
        for (int i = 0; i < 4096; ++i) b.f32(1.0f);
        files.emplace_back("descriptors", b.data);
    }
    {
        Bytes b;
        b.header(fixed_header()).u64(0).u64(huge);
        for (int i = 0; i < 4096; ++i) b.f64(1.0);
        files.emplace_back("cameras", b.data);
    }
    {
        Bytes b;
        b.u64(huge);  // a header-less file whose ranges claim 2^40 elements
        for (int i = 0; i < 4096; ++i) b.u64(7);
        files.emplace_back("header-less ranges", b.data);
    }
    // Each file in a process of its own (the limit stays there), the four readers in turn.
    for (const auto& [label, bytes] : files) {
        // The init-capture gives the structured binding a name of its own, since not every
        // compiler lets a lambda capture one directly.
        const std::string failures = misc_test::run_in_child([&bytes = bytes] {
            const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
            // Limits the address space, not the memory in use, so a large reservation fails even
            // if it is not touched. Soft and hard limit are equal.
            setrlimit(RLIMIT_AS, &limit);
            std::string failed;
            // Way 0 is the session reader on a buffer that can seek, ways 1 and 2 are the session
            // reader and buf_to_object without seeking, and way 3 is load on an archive.
            for (int way = 0; way < 4; ++way) {
                const char* outcome = nullptr;
                try {
                    Solution map;
                    if (way == 0) {
                        std::stringbuf buffer(bytes, std::ios::in | std::ios::binary);
                        parse_solution_from_buf(&buffer, map);
                    } else if (way == 1) {
                        StreamOnly buffer(bytes);
                        parse_solution_from_buf(&buffer, map);
                    } else if (way == 2) {
                        StreamOnly buffer(bytes);
                        buf_to_object(&buffer, map);
                    } else {
                        std::istringstream in(bytes, std::ios::binary);
                        cereal::BinaryInputArchive archive(in);
                        load(archive, map);
                    }
                    outcome = "accepted";
                } catch (const std::bad_alloc&) {
                    outcome = "bad_alloc";
                } catch (const std::runtime_error&) {
                } catch (...) {
                    outcome = "another exception";
                }
                if (outcome) failed += "way " + std::to_string(way) + ": " + outcome + "; ";
            }
            return failed;
        });
        EXPECT_EQ(failures, "") << label;
    }
}

TEST(MapFileReaders, FileThatCannotBeOpened) {
    Solution map = tiny_map();
    try {
        parse_solution_from_file("/nonexistent-folder/map.bin", map);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "map file: cannot open /nonexistent-folder/map.bin");
    }
    EXPECT_THROW(buf_to_object(nullptr, map), std::runtime_error);
    // Neither failed call may have touched the map.
    EXPECT_EQ(write(map), tiny_map_golden());
}

// ---------------------------------------------------------------------------------------------
// redefineMapCoordinate

std::string redefine(const fq::Transform_<double>& T, const std::string& in, bool* ok) {
    // Returns whatever was written even when the call fails, so the caller must look at ok before
    // using the bytes.
    std::stringbuf input(in, std::ios::in | std::ios::binary);
    std::stringbuf output(std::ios::out | std::ios::binary);
    *ok = fq::redefineMapCoordinate(T, &input, &output);
    return output.str();
}

// Arguments are the angles about X, Y and Z in that order, while the product is Z * Y * X. The
// middle one, theta about Y, is the heading used below.
Eigen::Matrix3d zyx(double phi, double theta, double psi) {
    return (Eigen::AngleAxisd(psi, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(phi, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

TEST(RedefineMapCoordinate, NullBuffersIdentityAndHostileInput) {
    const std::string bytes = tiny_map_golden();
    std::stringbuf input(bytes, std::ios::in | std::ios::binary);
    std::stringbuf output(std::ios::out | std::ios::binary);
    EXPECT_FALSE(fq::redefineMapCoordinate(fq::Transform_<double>(), nullptr, &output));
    EXPECT_TRUE(output.str().empty());
    // The two null cases differ: without an input the call fails, without an output it still
    // succeeds.
    EXPECT_TRUE(fq::redefineMapCoordinate(fq::Transform_<double>(), &input, nullptr));

    bool ok = false;
    // Identity must reproduce the file bit for bit, so the coordinate change may not round or
    // reorder anything.
    EXPECT_EQ(redefine(fq::Transform_<double>(), bytes, &ok), bytes);
    EXPECT_TRUE(ok);

    std::string hostile = bytes;
    // Offset 616 is the range count, the first word after the header.
    put_u64(hostile, 616, kMax64);
    redefine(fq::Transform_<double>(), hostile, &ok);
    EXPECT_FALSE(ok);
    // The cut at 700 falls inside the first camera's transform, which runs from byte 696 to 792.
    redefine(fq::Transform_<double>(), bytes.substr(0, 700), &ok);
    EXPECT_FALSE(ok);

    // A version-1 input is written back as a consistent version-2 file.
    Bytes v1;
    v1.header(fixed_header(1));
    Bytes v2;
    v2.header(fixed_header(2));
    EXPECT_EQ(redefine(fq::Transform_<double>(), v1.data + records_with_one_p2d(true), &ok),
              v2.data + records_with_one_p2d(false));
    EXPECT_TRUE(ok);
}

TEST(RedefineMapCoordinate, OnlyTheHeadingActsOnPosesAndPoints) {
    const Solution source = tiny_map();
    const Eigen::Vector3d t(0.4, -1.2, 2.0);
    // Rotations of 0.2 about X and 0.1 about Z go in along with the heading of 0.3; the expected
    // values below use the heading alone.
    const fq::Transform_<double> T(zyx(0.2, 0.3, 0.1), t);
    bool ok = false;
    const std::string out = redefine(T, tiny_map_golden(), &ok);
    ASSERT_TRUE(ok);
    Solution result;
    read(ReaderKind::Session, out, result);

    const Eigen::Matrix3d Ra = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix();
    // The offset is turned by the heading too, so Ra^T * (p - Ra * t) equals Ra^T * p - t. Point 0
    // at (0, 0, 4) moves to about (-1.582, 1.2, 1.821).
    const Eigen::Vector3d ta = Ra * t;
    ASSERT_EQ(result.poses.size(), 1u);
    EXPECT_TRUE(result.poses[0].R.isApprox(Ra.transpose() * source.poses[0].R, 1e-12));
    EXPECT_TRUE(result.poses[0].t.isApprox(Ra.transpose() * (source.poses[0].t - ta), 1e-12));
    EXPECT_EQ(result.poses[0].time, source.poses[0].time);
    for (std::size_t j = 0; j < source.p3ds.size(); ++j)
        EXPECT_TRUE(result.p3ds[j].isApprox(Ra.transpose() * (source.p3ds[j] - ta), 1e-12)) << j;
    // Everything else is written back unchanged.
    EXPECT_TRUE(same_header(result.map_version, source.map_version));
    EXPECT_EQ(result.p2ds, source.p2ds);
    EXPECT_EQ(result.i3d_to_i2d, source.i3d_to_i2d);
    EXPECT_EQ(result.cameras.cameras[1].ucm.export_var(), kGpdcmList);

    // The public pose (rotation row by row) gives the same bytes.
    fq::Pose pose;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) pose.rotation[3 * r + c] = T.R(r, c);
    pose.translation = {{t.x(), t.y(), t.z()}};
    // A pose's timestamp must have no effect: the bytes still equal those of the transform, which
    // carries no time.
    pose.timestamp = 99.0;
    std::stringbuf input(tiny_map_golden(), std::ios::in | std::ios::binary);
    std::stringbuf output(std::ios::out | std::ios::binary);
    ASSERT_TRUE(fq::redefineMapCoordinate(pose, &input, &output));
    EXPECT_EQ(output.str(), out);
}

// ---------------------------------------------------------------------------------------------
// Seed corpus of the map reader fuzzer: the golden files and round-trip fixtures above, kept in
// tests/data/map_corpus. WQ_UPDATE_MAP_CORPUS=1 rewrites them from the fixtures.

std::vector<std::pair<std::string, std::string>> corpus_fixtures() {
    // One file for each form the readers know: empty, full, version 1, without header, both time
    // blocks, and two builder maps. The names are the file names in the corpus folder, so renaming
    // one here means renaming the stored file.
    std::vector<std::pair<std::string, std::string>> files;
    Solution empty;
    empty.map_version = fixed_header();
    files.emplace_back("empty_map.bin", write(empty));
    files.emplace_back("tiny_map.bin", tiny_map_golden());
    Bytes v1;
    v1.header(fixed_header(1));
    files.emplace_back("version1_map.bin", v1.data + records_with_one_p2d(true));
    files.emplace_back("headerless_map.bin", tiny_map_golden().substr(616));
    files.emplace_back("time_blocks_map.bin", time_blocks_file());
    for (const RoundTripCase rc : {RoundTripCase{2, 6}, RoundTripCase{4, 1}}) {
        Solution map = builder_map(rc, 2, 12);
        files.emplace_back("builder_" + std::to_string(rc.cameras) + "cams_type" + std::to_string(rc.type) + ".bin",
                           write(map));
    }
    return files;
}

TEST(MapCorpus, SeedsMatchTheFixtures) {
    const std::filesystem::path folder = std::filesystem::path(wq_test_data_dir()) / "map_corpus";
    // Only the presence of the variable counts; any value, even 0, switches to rewriting.
    const bool update = std::getenv("WQ_UPDATE_MAP_CORPUS") != nullptr;
    for (const auto& [file, bytes] : corpus_fixtures()) {
        // Checked before the file is written, so an oversized seed is reported in update mode as
        // well.
        EXPECT_LE(bytes.size(), 65536u) << file;
        if (update) {
            std::ofstream(folder / file, std::ios::binary) << bytes;
            // An update run compares nothing; a later run without the variable checks the stored
            // files.
            continue;
        }
        std::ifstream in(folder / file, std::ios::binary);
        ASSERT_TRUE(in.is_open()) << file;
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, bytes) << file;
    }
}


// The gravity estimate travels in the header's reserved words 0-7: tag, direction, information
// (xx, xz, zz), time.
constexpr std::uint64_t kGravityTag = 0x6772617669747931ULL;

// The direction leans slightly off the Y axis, so a turn about Y changes it. The information
// matrix is symmetric, which the format needs because it stores xz once, and positive definite:
// 4e4 * 5e4 is far above 1e3 squared.
GravityEstimate tilted_gravity() {
    GravityEstimate g;
    g.direction = Eigen::Vector3d(0.01, 1.0, -0.005).normalized();
    g.information << 4.0e4, 1.0e3, 1.0e3, 5.0e4;
    g.time = 12.5;
    return g;
}

std::string file_with_gravity(const double values[7], std::uint64_t tag = kGravityTag) {
    MapVersion h = fixed_header();
    h.reserved[0] = tag;
    // values are direction x, y, z, then xx, xz, zz, then time, stored as raw double bits in words
    // 1 to 7. Words from 8 on keep their index from fixed_header.
    for (int i = 0; i < 7; ++i) h.reserved[1 + i] = std::bit_cast<std::uint64_t>(values[i]);
    Bytes b;
    b.header(h);
    return b.data + tiny_map_golden().substr(8 + 608);
}

TEST(MapFileGravity, EstimateRoundTripsAndAMapWithoutOneKeepsItsBytes) {
    Solution map = tiny_map();
    map.gravity = tilted_gravity();
    const std::string bytes = write(map);
    // Only the header's first eight reserved words differ from the map without estimate.
    const std::string plain = tiny_map_golden();
    ASSERT_EQ(bytes.size(), plain.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != plain[i]) ASSERT_TRUE(i >= 8 + 96 && i < 8 + 96 + 64) << i;
    const double values[7] = {map.gravity.direction.x(), map.gravity.direction.y(), map.gravity.direction.z(),
                              4.0e4, 1.0e3, 5.0e4, 12.5};
    EXPECT_EQ(bytes, file_with_gravity(values));
    for (ReaderKind reader : kReaders) {
        SCOPED_TRACE(name(reader));
        Solution back;
        read(reader, bytes, back);
        EXPECT_EQ(back.gravity.direction, map.gravity.direction);
        EXPECT_EQ(back.gravity.information, map.gravity.information);
        EXPECT_EQ(back.gravity.time, 12.5);
        expect_same_records(map, back);
        // The header keeps no copy of the words: the estimate is written from the map.
        EXPECT_EQ(back.map_version.reserved[0], 0u);
        EXPECT_EQ(write(back), bytes);
        // A file without the tag (every file written before) gives no estimate.
        Solution old;
        read(reader, plain, old);
        // Word 0 of the plain header is 0, not the tag, so words 1 to 7 are taken as ordinary
        // reserved data and must survive the next write unchanged.
        EXPECT_FALSE(old.gravity.estimated());
        EXPECT_EQ(old.gravity.direction, Eigen::Vector3d::UnitY());
        EXPECT_EQ(write(old), plain);
    }
}

TEST(MapFileGravity, UnsoundEstimateIsDroppedWithAWarning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double values[7];
    };
    // Each case spoils one part of a valid set. In the indefinite one both diagonal entries are
    // positive, but 1 * 1 - 2 * 2 = -3, so only a determinant or eigenvalue test finds it.
    const Case cases[] = {
        {"direction not finite", {nan, 1, 0, 1, 0, 1, 1}},
        {"direction far from unit", {0, 5, 0, 1, 0, 1, 1}},
        {"zero direction", {0, 0, 0, 1, 0, 1, 1}},
        {"negative information", {0, 1, 0, -1, 0, 1, 1}},
        {"indefinite information", {0, 1, 0, 1, 2, 1, 1}},
        {"information not finite", {0, 1, 0, 1, 0, INFINITY, 1}},
        {"negative time", {0, 1, 0, 1, 0, 1, -1}},
        {"time not finite", {0, 1, 0, 1, 0, 1, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        Solution map;
        read(ReaderKind::Session, file_with_gravity(c.values), map);
        EXPECT_FALSE(map.gravity.estimated());
        EXPECT_EQ(map.gravity.direction, Eigen::Vector3d::UnitY());
        // The rest of the file still loads; a bad estimate does not cost the map.
        EXPECT_EQ(map.poses.size(), 1u);
        const std::string text = capture.text();
        EXPECT_NE(text.find("gravity estimate in the header is not valid"), std::string::npos) << text;
    }
    // A direction of about unit length is taken normalised.
    const double near_unit[7] = {0, 1.05, 0, 1, 0, 1, 0};
    Solution map;
    read(ReaderKind::Buffer, file_with_gravity(near_unit), map);
    EXPECT_TRUE(map.gravity.estimated());
    EXPECT_EQ(map.gravity.direction, Eigen::Vector3d::UnitY());
}

TEST(MapFileGravity, HeadingChangeTurnsTheEstimate) {
    Solution source = tiny_map();
    source.gravity = tilted_gravity();
    const std::string bytes = write(source);
    const double heading = 0.3;
    bool ok = false;
    const std::string out = redefine(fq::Transform_<double>(zyx(0.2, heading, 0.1), Eigen::Vector3d(1, 2, 3)), bytes, &ok);
    ASSERT_TRUE(ok);
    Solution result;
    read(ReaderKind::Session, out, result);
    ASSERT_TRUE(result.gravity.estimated());
    // The points and the gravity direction turn alike; the tilt from the vertical stays.
    const Eigen::Vector3d p0 = source.p3ds[0], p1 = source.p3ds[1];
    const Eigen::Vector3d q0 = result.p3ds[0], q1 = result.p3ds[1];
    // Finds the sense of the turn from the data. The difference of two points is free of the
    // translation, and the Y part of its cross product with the turned one gives the sign. Here
    // (1, 1.5, 1) becomes about (0.660, 1.5, 1.251), the Y part is about -0.59, and Q turns by
    // -0.3.
    const Eigen::Matrix3d Q = Eigen::AngleAxisd(Eigen::Vector3d(0, 1, 0).dot((p1 - p0).cross(q1 - q0)) >= 0 ? heading : -heading,
                                                Eigen::Vector3d::UnitY())
                                  .toRotationMatrix();
    // Confirms that Q is the turn the points made before gravity is judged by it.
    ASSERT_LT((Q * (p1 - p0) - (q1 - q0)).norm(), 1e-9);
    EXPECT_LT((result.gravity.direction - Q * source.gravity.direction).norm(), 1e-12);
    // A turn about Y leaves the Y component alone, so the angle to the vertical is unchanged.
    EXPECT_NEAR(result.gravity.direction.y(), source.gravity.direction.y(), 1e-12);
    // The information turns with its tilt axes: the same cost for the turned step.
    const Eigen::Vector3d step(1e-3, 0, -2e-3);
    const Eigen::Vector3d turned = Q * step;
    // The matrix acts on the X and Z parts, the step having no Y part before or after the turn.
    // The cost is 4e4 * 1e-6 - 2 * 1e3 * 2e-6 + 5e4 * 4e-6 = 0.236, and the turned matrix must
    // give the same for the turned step.
    const Eigen::Vector2d a(step.x(), step.z()), b(turned.x(), turned.z());
    EXPECT_NEAR(b.dot(result.gravity.information * b), a.dot(source.gravity.information * a), 1e-9);
    EXPECT_EQ(result.gravity.time, source.gravity.time);
}

}  // namespace
