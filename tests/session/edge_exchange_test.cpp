// The mixed-mode exchange: device records written field by field at their byte offsets and decoded
// into results, local bases encoded and read back at the reply's offsets, the diagnostic print.
#include "slam_api/src/edge_exchange.h"

#include "slam/impl/log/couleur.h"
#include "tests/support/edge_records.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

using wq::test::EdgeDeviceRecord;
using wq::test::EdgeHostRecord;

// Element 0 tells features apart in the checks; the other fifteen share one value, which keeps the
// expected norm a short formula.
std::array<std::int16_t, 16> descriptor_of(std::int16_t first, std::int16_t rest = 0) {
    std::array<std::int16_t, 16> d;
    d.fill(rest);
    d[0] = first;
    return d;
}

// Pair 0: camera 0 has features 0-2, camera 1 features 3-4; pair 1: cameras 2 and 3, two each.
EdgeDeviceRecord features_record(std::uint8_t nb_cameras) {
    EdgeDeviceRecord r;
    r.stereo_calibration().nb_cameras(nb_cameras);
    r.feature_range(0, 0, 3).feature_range(1, 3, 5);
    const std::int16_t first_values[] = {32767, -32767, 16383, 0, 1};
    for (std::size_t i = 0; i < 5; ++i) {
        // The y values sit at the top of the unsigned 16-bit range, so decoding them as signed
        // would turn 65534 into -2.
        r.keypoint(0, i, std::uint16_t(10 * i + 1), std::uint16_t(65535 - i));
        r.descriptor(0, i, descriptor_of(first_values[i], 7));
        // A non-zero byte counts as set: 200 on features 0, 2 and 4 decodes to true, 0 on features
        // 1 and 3 to false.
        r.feature_flag(i, i % 2 ? 0 : 200);
    }
    // The second pair has its own arrays, so its feature numbers start again at 0.
    r.feature_range(2, 0, 2).feature_range(3, 2, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        r.keypoint(1, i, std::uint16_t(500 + i), 7);
        r.descriptor(1, i, descriptor_of(std::int16_t(1000 + i)));
    }
    return r;
}

// Runs the first step alone, from bytes to DataFromDevice; tests that also need a ResultLoc pass
// the data on to the second convert.
bool decode(const EdgeDeviceRecord& r, DataFromDevice& data) { return convert(std::span(r.bytes), data); }

TEST(EdgeExchange, DecodesTheFeaturesOfTwoOrFourCameras) {
    struct Case {
        std::uint8_t nb_cameras;
        std::size_t ranges;
    };
    // A count of 4 brings in the second pair; 3 and 0 decode like 2, with the ranges of cameras 0
    // and 1.
    for (const Case c : {Case{2, 2}, Case{4, 4}, Case{3, 2}, Case{0, 2}}) {
        SCOPED_TRACE(int(c.nb_cameras));
        DataFromDevice data;
        ASSERT_TRUE(decode(features_record(c.nb_cameras), data));
        ASSERT_EQ(data.feature_ranges.size(), c.ranges);
        EXPECT_EQ(data.feature_ranges[0], fq::RangeCameraIndex(0, 3, 0));
        EXPECT_EQ(data.feature_ranges[1], fq::RangeCameraIndex(3, 5, 1));
        // The second pair's four features are appended to the first pair's five in the same lists,
        // so camera 3's last feature is at index 8.
        const std::size_t features = c.ranges == 4 ? 9 : 5;
        ASSERT_EQ(data.p2ds.size(), features);
        ASSERT_EQ(data.descriptors.size(), features);
        // Flags exist only for cameras 0 and 1.
        EXPECT_EQ(data.feature_flags, (std::vector<bool>{true, false, true, false, true}));
        EXPECT_EQ(data.p2ds[1], Eigen::Vector2f(11, 65534));
        // Cameras 0-1: values over 32767; cameras 2-3: the integers as they came.
        EXPECT_FLOAT_EQ(data.descriptors[0].values[0], 1.0f);
        EXPECT_FLOAT_EQ(data.descriptors[1].values[0], -1.0f);
        EXPECT_FLOAT_EQ(data.descriptors[2].values[0], 16383.0f / 32767.0f);
        EXPECT_FLOAT_EQ(data.descriptors[0].values[15], 7.0f / 32767.0f);
        // The norm is taken after the scaling: element 0 gives 1 and the fifteen others give
        // 7/32767 squared.
        EXPECT_NEAR(data.descriptors[0].norm, std::sqrt(1.0f + 15 * std::pow(7.0f / 32767.0f, 2.0f)), 1e-6);
        if (c.ranges == 4) {
            // Ranges of the second pair keep the numbering of their own arrays: camera 2 has 0-2
            // here although its features sit at 5 and 6 in p2ds.
            EXPECT_EQ(data.feature_ranges[2], fq::RangeCameraIndex(0, 2, 2));
            EXPECT_EQ(data.feature_ranges[3], fq::RangeCameraIndex(2, 4, 3));
            EXPECT_EQ(data.p2ds[8], Eigen::Vector2f(503, 7));
            EXPECT_FLOAT_EQ(data.descriptors[8].values[0], 1003.0f);
            EXPECT_FALSE(data.descriptors[8].is_binary);
        }
    }
}

TEST(EdgeExchange, UsedPointsSplitAtTheFirstExtraIdentifier) {
    EdgeDeviceRecord r = features_record(2);
    // Camera 0 uses entries 0-2, camera 1 none.
    r.used(0, 9999999, 4).used(1, 10000000, 0).used(2, 42, 2).used_range(0, 0, 3).used_range(1, 3, 3);
    DataFromDevice data;
    ASSERT_TRUE(decode(r, data));
    // Identifiers from 10000000 up go to the extra lists. Entry 1 moves there and the ordinary
    // lists close up, so entries 0 and 2 become positions 0 and 1.
    EXPECT_EQ(data.i3ds, (std::vector<std::uint32_t>{9999999, 42}));
    EXPECT_EQ(data.i2ds, (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(data.more_i3ds, (std::vector<std::uint32_t>{10000000}));
    EXPECT_EQ(data.more_i2ds, (std::vector<std::uint32_t>{0}));
    // Ranges count positions in the split lists, not record entries: camera 0's 0-3 becomes 0-2
    // here and 0-1 among the extras. Camera 1's empty range 3-3 follows at 2-2 and 1-1.
    EXPECT_EQ(data.i3d_ranges, (std::vector<fq::RangeCameraIndex>{{0, 2, 0}, {2, 2, 1}}));
    EXPECT_EQ(data.more_ranges, (std::vector<fq::RangeCameraIndex>{{0, 1, 0}, {1, 1, 1}}));

    ResultLoc result;
    convert(data, result);
    EXPECT_EQ(result.i3ds, data.i3ds);
    EXPECT_EQ(result.i2ds, data.i2ds);
    // Counts the ordinary points alone; the extra point has its own count in more_result.
    EXPECT_EQ(result.nb_inliers, 2u);
    // The last three fields are camera, begin and end. Camera 1 keeps its entry although it is
    // empty, so the list still has one range per camera.
    EXPECT_EQ(result.inlier_ranges, (std::vector<w::Range>{{0, 0, 0, 2}, {0, 1, 2, 2}}));
    EXPECT_EQ(result.more_result.ranges, (std::vector<w::Range>{{0, 0, 0, 1}, {0, 1, 1, 1}}));
    ASSERT_EQ(result.more_result.obs.size(), 1u);
    EXPECT_EQ(result.more_result.obs[0].i3d, 10000000);
    EXPECT_EQ(result.more_result.obs[0].i2d, 0);
    EXPECT_EQ(result.more_result.obs[0].flag, 1);
    EXPECT_EQ(result.more_result.nb_inliers, 1u);
    EXPECT_EQ(result.ranges, (std::vector<w::Range>{{0, 0, 0, 3}, {0, 1, 3, 5}}));
    EXPECT_EQ(result.feature_available, data.feature_flags);
}

TEST(EdgeExchange, PoseCalibrationAndScalarsReachTheResult) {
    // The state comes out as link_id and the second identifier as link_handle, whose value here
    // needs all 64 bits.
    EdgeDeviceRecord r = features_record(2);
    r.id_first(7).id_second(0x1122334455667788ull).state(4).timestamp_us(1234567891);
    r.rotation({1, 2, 3, 4, 5, 6, 7, 8, 9}).translation({0.5f, -1.5f, 2.0f});
    r.previous_rotation({0, -1, 0, 1, 0, 0, 0, 0, 1}).previous_translation({3, 4, 5});
    // The first motion value becomes gyro_norm. The sixth counter is negative to show that
    // local_map_p3d_count keeps its sign.
    r.motion_values({2.5f, 9, 9, 9}).counters({1, 2, 3, 4, 5, -17});
    DataFromDevice data;
    ASSERT_TRUE(decode(r, data));
    // Wire rows become host columns: the first column holds the first element of every row.
    EXPECT_EQ(data.rotation[0], 1.0f);
    EXPECT_EQ(data.rotation[1], 4.0f);
    EXPECT_EQ(data.rotation[2], 7.0f);
    EXPECT_EQ(data.id_first, 1u);  // the device's first identifier is only printed
    EXPECT_EQ(data.motion_values, (std::array<double, 4>{2.5, 9, 9, 9}));
    EXPECT_EQ(data.calibration.cam[1].T[0], 0.05f);
    EXPECT_EQ(data.calibration.imu_fisheye_shift_us, 0);

    ResultLoc result;
    convert(data, result);
    EXPECT_EQ(result.pose.R.col(0), Eigen::Vector3d(1, 4, 7));
    EXPECT_EQ(result.pose.R.row(0), Eigen::RowVector3d(1, 2, 3));
    EXPECT_EQ(result.pose.t, Eigen::Vector3d(0.5, -1.5, 2.0));
    // The record counts microseconds and the pose seconds: 1234567891 becomes 1234.567891.
    EXPECT_DOUBLE_EQ(result.pose.time, 1234.567891);
    // A quarter turn about z takes x to y. With rows and columns exchanged the result would be (0,
    // -1, 0).
    EXPECT_EQ(result.previous_pose.R * Eigen::Vector3d::UnitX(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(result.previous_pose.t, Eigen::Vector3d(3, 4, 5));
    // The record's timestamp goes to the current pose; the previous one keeps -1.
    EXPECT_EQ(result.previous_pose.time, -1.0);
    EXPECT_EQ(result.link_id, 4u);
    EXPECT_EQ(result.link_handle, 0x1122334455667788ull);
    EXPECT_EQ(result.gyro_norm, 2.5);
    EXPECT_EQ(result.local_map_p3d_count, -17);
    EXPECT_EQ(result.pose_set, 1);
    ASSERT_EQ(result.cameras.size(), 2u);
    EXPECT_NEAR(result.cameras.camera(1).t.x(), 0.05f, 1e-7);
    ASSERT_TRUE(result.cameras.camera(0).model);
}

TEST(EdgeExchange, ABadFeatureRangeDropsTheRecord) {
    struct Case {
        const char* what;
        std::uint8_t nb_cameras;
        std::size_t camera;
        std::int32_t begin, end;
        bool dropped;
        const char* line;
    };
    // The end is exclusive and each pair has room for 768 features, so 768 passes and 769 does
    // not. Cameras 2 and 3 are checked when the record has four cameras: the same 800 drops one
    // record and is ignored in the other.
    const Case cases[] = {
        {"negative begin", 2, 0, -1, 3, true, " DataFromDevice: Features range skipped:  -1 ,  3 \n"},
        {"end past the arrays", 2, 1, 3, 769, true, " DataFromDevice: Features range skipped:  3 ,  769 \n"},
        {"begin after end", 2, 1, 4, 3, true, " DataFromDevice: Features range skipped:  4 ,  3 \n"},
        {"end at the capacity", 2, 1, 3, 768, false, ""},
        {"pair 2 with four cameras", 4, 3, 2, 800, true, " DataFromDevice: Features range skipped:  2 ,  800 \n"},
        {"pair 2 with two cameras", 2, 3, 2, 800, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EdgeDeviceRecord r = features_record(c.nb_cameras);
        r.feature_range(c.camera, c.begin, c.end);
        ResultLoc result;
        // A marker that no case's record carries, to show below whether a dropped record wrote
        // into the result.
        result.link_id = 99;
        wq::test::SlamConsoleCapture errors(fq::log::ERROR);
        // The two messages take different ways: the range line goes to standard output, the notice
        // of the dropped record to the error log.
        testing::internal::CaptureStdout();
        const bool accepted = convert(std::span(r.bytes), result);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = errors.text();
        EXPECT_EQ(accepted, !c.dropped);
        // A dropped record's line has to open the output, hence position 0; an accepted record
        // prints no such line.
        EXPECT_EQ(out.find(" DataFromDevice"), c.dropped ? 0 : std::string::npos) << out;
        if (c.dropped) {
            EXPECT_EQ(out.substr(0, std::string(c.line).size()), c.line);
            EXPECT_NE(err.find("record dropped"), std::string::npos) << err;
            EXPECT_EQ(result.link_id, 99u);  // untouched
        }
    }
}

TEST(EdgeExchange, BadUsedPointsAreLeftOutAndCounted) {
    EdgeDeviceRecord r = features_record(2);
    // Camera 0's range runs past the 2304 entries; camera 1 keeps entries 5-8 except a negative
    // feature index and one past the 5 features.
    r.used_range(0, 0, 2305).used_range(1, 5, 9);
    // Feature indices 0-4 exist, so -1 and 5 are refused while 4, the last one, passes. Entry 8
    // also shows that an extra identifier goes through the same check.
    r.used(5, 1, 0).used(6, 2, -1).used(7, 3, 5).used(8, 10000004, 4);
    DataFromDevice data;
    wq::test::SlamConsoleCapture errors(fq::log::ERROR);
    ASSERT_TRUE(decode(r, data));
    const std::string err = errors.text();
    EXPECT_EQ(data.i3ds, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(data.more_i3ds, (std::vector<std::uint32_t>{10000004}));
    // A refused range leaves its camera with an empty 0-0 instead of removing it, so camera 1
    // stays at position 1. It then holds entry 5 here and entry 8 among the extras.
    EXPECT_EQ(data.i3d_ranges, (std::vector<fq::RangeCameraIndex>{{0, 0, 0}, {0, 1, 1}}));
    EXPECT_EQ(data.more_ranges, (std::vector<fq::RangeCameraIndex>{{0, 0, 0}, {0, 1, 1}}));
    EXPECT_NE(err.find("left out 1 used-point range(s) outside the 2304 entries and 2 used point(s)"),
              std::string::npos)
        << err;

    // The same record without faults logs nothing.
    r.used_range(0, 0, 0).used(6, 2, 1).used(7, 3, 2);
    // A fresh capture, because the first one already holds the messages of the faulty record.
    wq::test::SlamConsoleCapture quiet(fq::log::ERROR);
    ASSERT_TRUE(decode(r, data));
    EXPECT_EQ(quiet.text(), "");
    // Entries 5, 6 and 7; entry 8 is an extra. The same data object is decoded into again, so a
    // list that was not emptied first would hold 4.
    EXPECT_EQ(data.i3ds.size(), 3u);
}

TEST(EdgeExchange, OnlyTheRecordSizeIsAccepted) {
    // Nothing at all, then one byte less and one byte more than the record's 74872.
    for (const std::size_t size : {std::size_t(0), std::size_t(74871), std::size_t(74873)}) {
        std::vector<std::uint8_t> bytes(size, 0);
        DataFromDevice data;
        // A wrong size resets the data, so the old state must not survive; a ResultLoc, by
        // contrast, keeps its contents when its record is dropped.
        data.state = 3;
        wq::test::SlamConsoleCapture errors(fq::log::ERROR);
        EXPECT_FALSE(convert(std::span(bytes), data)) << size;
        EXPECT_NE(errors.text().find("not " + std::to_string(size)), std::string::npos);
        EXPECT_EQ(data.state, 0u);
    }
}

// Random values in every count, range and index field: a decoded record's lists hold together and
// nothing reads past the record (the sanitizer pass of this area checks the reads).
TEST(EdgeExchange, RandomCountsAndRangesStayInsideTheLists) {
    // A fixed seed, so a failing iteration comes up again on the next run with the same standard
    // library.
    std::mt19937 rng(83);
    auto pick = [&rng](std::int32_t lo, std::int32_t hi) { return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng); };
    // A quarter of the draws cover the whole 32-bit range, a quarter lie around zero, and half lie
    // in 0-2400, around the limits of 768 and 2304.
    auto any = [&]() -> std::int32_t {
        switch (pick(0, 3)) {
            case 0: return pick(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
            case 1: return pick(-3, 3);
            default: return pick(0, 2400);
        }
    };
    // An end from begin up to cap (begin itself when it is beyond cap).
    auto upto = [&](std::int32_t begin, std::int32_t cap) { return begin >= cap ? begin : pick(begin, cap); };
    // Both ends of a feature range are drawn valid with a chance of 9/16. That lets about 0.32 of
    // the two-camera and 0.10 of the four-camera records through, so roughly 310 of 1500 are
    // accepted, well clear of the bounds at the end.
    std::size_t accepted = 0;
    for (int iteration = 0; iteration < 1500; ++iteration) {
        EdgeDeviceRecord r = features_record(std::uint8_t(pick(0, 1) ? 4 : pick(0, 255)));
        for (std::size_t c = 0; c < 4; ++c) {
            const std::int32_t begin = pick(0, 3) ? pick(0, 768) : any();
            r.feature_range(c, begin, pick(0, 3) ? upto(begin, 768) : any());
        }
        for (std::size_t c = 0; c < 2; ++c) {
            const std::int32_t begin = pick(0, 3) ? pick(0, 2304) : any();
            // A range drawn valid spans at most 50 entries, or fewer near the end: from 2300 it
            // stops at 2304. A bad one does not drop the record, it is left out.
            r.used_range(c, begin, pick(0, 3) ? upto(begin, std::min(std::max(begin, 0) + 50, 2304)) : any());
        }
        r.used_i3d_size(any());
        // Fills scattered entries; half of the identifiers lie within 2 of 10000000, on both sides
        // of the split.
        for (std::size_t k = 0; k < 2304; k += std::size_t(pick(1, 40)))
            r.used(k, pick(0, 1) ? any() : 10000000 + pick(-2, 2), pick(0, 3) ? pick(0, 800) : any());
        r.calibration_camera(0, {}, {}, {float(any()), float(any()), 0, 0, float(any()), float(any()), 480});

        DataFromDevice data;
        ResultLoc result;
        std::ostringstream ignored;
        // Dropped records print their range line to std::cout, which would flood the test output
        // over 1500 rounds.
        std::streambuf* saved = std::cout.rdbuf(ignored.rdbuf());
        bool ok = false;
        {
            wq::test::SlamConsoleCapture errors(fq::log::NONE);
            ok = decode(r, data);
            if (ok) convert(data, result);
            // Runs for refused records too, since it reads the raw bytes and has to cope with
            // counts that no decoding has checked.
            display_info(std::span(r.bytes), ignored);
        }
        // Restored before the asserts: a failing one returns from the test and would leave
        // std::cout on a destroyed buffer.
        std::cout.rdbuf(saved);
        if (!ok) continue;
        ++accepted;
        const std::size_t features = data.p2ds.size();
        ASSERT_EQ(data.descriptors.size(), features);
        // The lists are as long as all ranges together, so features where two ranges overlap are
        // counted twice: 100-300 and 200-400 give 400.
        std::size_t covered = 0;
        for (const fq::RangeCameraIndex& f : data.feature_ranges) {
            ASSERT_TRUE(0 <= f.begin && f.begin <= f.end && f.end <= 768);
            covered += std::size_t(f.end - f.begin);
        }
        ASSERT_EQ(covered, features);
        // Fewer flags than features is normal, because cameras 2 and 3 have none.
        ASSERT_LE(data.feature_flags.size(), features);
        for (std::uint32_t i2d : data.i2ds) ASSERT_LT(i2d, features);
        for (std::uint32_t i2d : data.more_i2ds) ASSERT_LT(i2d, features);
        for (std::uint32_t id : data.more_i3ds) ASSERT_GE(id, 10000000u);
        ASSERT_EQ(data.i3d_ranges.size(), 2u);
        // The last range ends where the list ends, so no decoded point lies behind the ranges.
        ASSERT_EQ(data.i3d_ranges.back().end, std::int32_t(data.i3ds.size()));
        ASSERT_EQ(data.more_ranges.back().end, std::int32_t(data.more_i3ds.size()));
        ASSERT_EQ(result.more_result.obs.size(), data.more_i3ds.size());
        for (const w::Range& range : result.inlier_ranges) ASSERT_LE(range.end, result.i3ds.size());
    }
    // Both outcomes were exercised.
    EXPECT_GT(accepted, 100u);
    EXPECT_LT(accepted, 1500u);
}

// A local base with two cameras of points, two extra points and a turned pose.
LocalBase small_local_base() {
    LocalBase base;
    base.link_id = 3;
    base.local_map.link_seq = 0x100000005ull;  // only the low 32 bits are sent
    base.local_map.link_handle = 4;
    // One value for each case of the scaling: full scale, a fraction, negative full scale, beyond
    // the range, and not a number.
    const float firsts[] = {1.0f, 0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 5; ++i) {
        base.local_map.p3ds.emplace_back(float(i), -float(i), 0.25f * float(i));
        // The upper half holds 7 to show that it is not sent: the last point arrives as 104.
        base.local_map.i3ds.push_back((std::uint64_t(7) << 32) | std::uint64_t(100 + i));
        std::array<float, 16> v{};
        v[0] = firsts[i];
        v[15] = -0.25f;
        base.local_map.descriptors.emplace_back(v);
    }
    // Camera 1's end lies past both the 5 points and the capacity of 1152; it is cut to the
    // capacity, not to the number of points.
    base.local_map.ranges = {{0, 0, 0, 3}, {0, 1, 3, 2000}};
    for (int i = 0; i < 2; ++i) {
        base.more_points.p3ds.emplace_back(10.0f + float(i), 0, 0);
        base.more_points.ids.emplace_back(10000000 + i);
        std::array<float, 16> v{};
        v[1] = 0.5f;
        base.more_points.descriptors.emplace_back(v);
    }
    // A single range, in contrast to the two above: ranges are sent when there are exactly two.
    base.more_points.ranges = {{0, 0, 0, 1}};
    base.reloc_pose.R << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    base.reloc_pose.t = Eigen::Vector3d(1.5, 2.5, -3.5);
    base.reloc_pose.time = 12.0;
    return base;
}

TEST(EdgeExchange, EncodesTheLocalBaseAtItsOffsets) {
    auto record = std::make_unique<fq::edge::Import_local_map_info>();
    // Filled with a pattern first, so a byte that the encoding leaves unwritten does not pass for
    // a zero.
    std::memset(record.get(), 0xAB, sizeof(*record));
    convert(small_local_base(), *record);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.get());
    // Read back through byte offsets rather than through the struct's members, so a shifted field
    // shows up here.
    const EdgeHostRecord in(bytes);

    EXPECT_EQ(in.id_first(), 5u);
    // The upper half of the 64-bit identifier: 0x100000005 arrives as 5 with zero above it.
    EXPECT_EQ(in.u32(4), 0u);
    EXPECT_EQ(in.id_second(), 4u);
    EXPECT_EQ(in.state(), 3u);
    EXPECT_EQ(in.nb_points(), 5u);
    EXPECT_EQ(in.point(false, 2, 0), 2.0f);
    EXPECT_EQ(in.point(false, 2, 1), -2.0f);
    EXPECT_EQ(in.point(false, 2, 2), 0.5f);
    EXPECT_EQ(in.point_id(false, 4), 104u);
    // Times 32767 truncated toward zero, within ±32767; NaN sends 0.
    const std::int16_t firsts[] = {32767, 16383, -32767, 32767, 0};
    // 0.5 gives 16383.5 and is sent as 16383, -0.25 gives -8191.75 and is sent as -8191, and 2.0
    // would give 65534 and stops at 32767.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(in.descriptor(false, i, 0), firsts[i]) << i;
        EXPECT_EQ(in.descriptor(false, i, 15), -8191) << i;
    }
    // Two camera ranges: sent, the end of 2000 cut to 1152.
    EXPECT_EQ(in.range(false, 0, 0), 0u);
    EXPECT_EQ(in.range(false, 0, 1), 3u);
    EXPECT_EQ(in.range(false, 1, 0), 3u);
    EXPECT_EQ(in.range(false, 1, 1), 1152u);
    // Everything past the points is cleared, not left as it was.
    EXPECT_EQ(in.point(false, 5, 0), 0.0f);
    EXPECT_EQ(in.point_id(false, 1151), 0u);
    EXPECT_EQ(in.descriptor(false, 1151, 15), 0);

    EXPECT_EQ(in.nb_more_points(), 2u);
    EXPECT_EQ(in.point(true, 1, 0), 11.0f);
    EXPECT_EQ(in.point_id(true, 1), 10000001u);
    EXPECT_EQ(in.descriptor(true, 0, 1), 16383);
    // One extra-point range: none sent.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t v = 0; v < 2; ++v) EXPECT_EQ(in.range(true, c, v), 0u);

    // Row by row on the wire.
    const float rows[] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(in.rotation(k), rows[k]) << k;
    EXPECT_EQ(in.translation(0), 1.5f);
    EXPECT_EQ(in.translation(2), -3.5f);
    EXPECT_EQ(in.u32(110700), 0u);
}

TEST(EdgeExchange, CountsAndRangesAreCut) {
    struct Case {
        std::size_t points;
        std::size_t ranges;
        std::uint32_t nb_points;
        bool ranges_sent;
    };
    // One case above the capacity, one exactly at it, and two below. One, three or no ranges send
    // none.
    for (const Case c : {Case{1500, 2, 1152, true}, Case{1152, 1, 1152, false}, Case{3, 3, 3, false},
                         Case{0, 0, 0, false}}) {
        SCOPED_TRACE(c.points);
        LocalBase base;
        for (std::size_t i = 0; i < c.points; ++i) {
            base.local_map.p3ds.emplace_back(float(i), 0, 0);
            base.local_map.i3ds.push_back(i);
            std::array<float, 16> v{};
            // Alternates with the index, so the last point sent tells its own parity: after the
            // cut that is 1151, odd, hence 32767.
            v[3] = float(i % 2);
            base.local_map.descriptors.emplace_back(v);
        }
        // Camera 1 gets 2-3, which is the 3 expected for its end when ranges are sent.
        for (std::size_t k = 0; k < c.ranges; ++k) base.local_map.ranges.emplace_back(0, k, 2 * k, 2 * k + 1);
        base.more_points.p3ds.emplace_back(9, 9, 9);
        base.more_points.ids.emplace_back(10000009);
        base.more_points.descriptors.emplace_back();
        auto record = std::make_unique<fq::edge::Import_local_map_info>();
        convert(base, *record);
        const EdgeHostRecord in(reinterpret_cast<const std::uint8_t*>(record.get()));
        EXPECT_EQ(in.nb_points(), c.nb_points);
        // With no points, nb_points - 1 would wrap around, as the count is unsigned.
        if (c.nb_points > 0) {
            // Points carry their index as x and as identifier, so this shows that the first 1152
            // are kept and the tail is cut.
            EXPECT_EQ(in.point(false, c.nb_points - 1, 0), float(c.nb_points - 1));
            EXPECT_EQ(in.point_id(false, c.nb_points - 1), c.nb_points - 1);
            EXPECT_EQ(in.descriptor(false, c.nb_points - 1, 3), (c.nb_points - 1) % 2 ? 32767 : 0);
        }
        EXPECT_EQ(in.range(false, 1, 1), c.ranges_sent ? 3u : 0u);
        // The extra points follow unchanged: the cut points did not spill into them.
        EXPECT_EQ(in.nb_more_points(), 1u);
        EXPECT_EQ(in.point(true, 0, 2), 9.0f);
        EXPECT_EQ(in.point_id(true, 0), 10000009u);
    }
}

// The colour switch is shared by the whole process. It is off during each test, so the text
// compares without colour codes, and goes back to its former value afterwards.
class DisplayInfo : public testing::Test {
protected:
    DisplayInfo() : saved(Couleur::color_is_enabled) { Couleur::color_is_enabled = false; }
    ~DisplayInfo() override { Couleur::color_is_enabled = saved; }
    static std::string print(const EdgeDeviceRecord& r) {
        std::ostringstream out;
        display_info(std::span(r.bytes), out);
        return out.str();
    }
    bool saved;
};

TEST_F(DisplayInfo, PrintsTheRecordLineByLine) {
    EdgeDeviceRecord r;
    r.state(3).id_first(12).id_second(34).translation({1.5f, -2, 0.25f});
    // A quarter turn about z: ZYX angles (0, 0, π/2).
    r.rotation({0, -1, 0, 1, 0, 0, 0, 0, 1});
    r.feature_range(0, 0, 300).feature_range(1, 300, 512);
    // All counters differ, so two exchanged fields would change the text. The sixth, 160, is
    // printed as the local map size.
    r.counters({11, 12, 13, 14, 15, 160}).candidates(17, 18).is_lost_feature(1);
    // All three identifiers are below 10000000, 9999999 being the highest ordinary one, so the
    // closing line reads 3 + 0.
    r.used(0, 5, 0).used(1, 9999999, 1).used(2, 8, 2).used_i3d_size(3).used_range(0, 0, 2).used_range(1, 2, 3);
    EXPECT_EQ(print(r),
              "[Edg]  Receive packet from edge buffer  NEW_MAP  [# 12 , 34 ], with  3  3D points , T=[ 1.5 , -2 , "
              "0.25 ], angle=[  0 , -0 , 1.5708 ]  \n"
              " raw_data_from_device.range2                 [ 0 , 300 ],[ 300 , 512 ] \n"
              " raw_data_from_device.nb_matches_loc1_left   11 \n"
              " raw_data_from_device.nb_matches_loc1_right  12 \n"
              " raw_data_from_device.nb_matches_loc2_left   13 \n"
              " raw_data_from_device.nb_matches_loc2_right  14 \n"
              " raw_data_from_device.nb_inliers             15 \n"
              " raw_data_from_device.used_i3d_size          3 \n"
              " raw_data_from_device.used_i3d_range.data    3 \n"
              " raw_data_from_device.nb_local_map_size      160 \n"
              " raw_data_from_device.nb_candidat_1          17 \n"
              " raw_data_from_device.nb_candidat_2          18 \n"
              " raw_data_from_device.is_lost_feature        1  :  localization failed \n"
              " raw inlier and more                         3  +  0  \n");
}

TEST_F(DisplayInfo, ClosingTextsOfARecordWithoutUsedPoints) {
    EdgeDeviceRecord r;
    // A state without a name of its own, printed as UNDEF.
    r.state(17);
    const std::string text = print(r);
    // The found position plus the line's length equals the size of the text, so this line is the
    // last one.
    EXPECT_EQ(text.rfind(" raw inlier and more                         0  +  0  égale la tête à toto \n"),
              text.size() - std::string(" raw inlier and more                         0  +  0  égale la tête à toto \n").size());
    EXPECT_NE(text.find("  UNDEF  "), std::string::npos);
    EXPECT_NE(text.find(" 0  :  not enough features \n"), std::string::npos);

    // A used_i3d_size past the array counts the 2304 entries only; the extra ones are counted.
    r.used_i3d_size(1 << 30).used(0, 10000000, 0).used(2303, 10000001, 0);
    // Entries 0 and 2303, the first and the last, are extras. The remaining 2302, never set, count
    // as ordinary.
    EXPECT_NE(print(r).find(" 2302  +  2  \n"), std::string::npos);
}

TEST(EdgeExchange, RangeAppenderAndPoseMove) {
    std::vector<fq::RangeCameraIndex> ranges;
    std::vector<std::uint32_t> indices{1, 2};
    {
        // The begin is the size of the index list now, 2; the end is its size when the view is
        // destroyed, 4. The block is there so that this happens before the next range starts.
        auto view = fq::add_range(3, ranges, indices);
        indices.push_back(7);
        indices.push_back(8);
    }
    { auto empty = fq::add_range(4, ranges, indices); }
    EXPECT_EQ(ranges, (std::vector<fq::RangeCameraIndex>{{2, 4, 3}, {4, 4, 4}}));

    fq::Pose_<float> a, b;
    a.t = {1, 2, 3};
    a.time = 5;
    // b still has its default values here, and the move passes them to a, so a is left with the
    // identity rotation and time -1.
    b = std::move(a);
    EXPECT_EQ(b.t, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(b.time, 5.0);
    EXPECT_EQ(a.time, -1.0);  // the contents were exchanged
    EXPECT_EQ(a.R, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

}  // namespace
