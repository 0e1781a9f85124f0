// Conversions between the public records and the core records, the rotation functions and the
// calibration files, with Eigen and OpenCV as references.
#include "slam_api/src/api_conversions.h"

#include "slam/planes/hplanar_surface.h"

#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

namespace {

using fq::Array;

// Eigen stores matrices column by column by default, so the elements are copied one at a time
// instead of taking the raw memory. R(1, 2) lands in a[5]; a plain memory copy would hand the
// conversions the transposed matrix.
Array<double, 9> row_major(const Eigen::Matrix3d& R) {
    Array<double, 9> a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[3 * r + c] = R(r, c);
    return a;
}

// Four independent normal draws, once normalized, give a rotation drawn evenly from all rotations.
// C++ leaves the order in which the four arguments are evaluated open, so one seed may give
// different matrices on different compilers; tests may rely on the result being a rotation, not on
// its values.
Eigen::Matrix3d random_rotation(std::mt19937& rng) {
    std::normal_distribution<double> n;
    return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized().toRotationMatrix();
}

// Makes a buffer of n bytes counting up from first and wrapping past 255: pixels(8, 10) holds 10
// to 17. The array deleter is needed because memory from new[] must go back through delete[],
// which a shared_ptr to a single element does not call.
std::shared_ptr<const std::uint8_t> pixels(std::size_t n, std::uint8_t first) {
    std::shared_ptr<std::uint8_t> p(new std::uint8_t[n], std::default_delete<std::uint8_t[]>());
    for (std::size_t i = 0; i < n; ++i) p.get()[i] = static_cast<std::uint8_t>(first + i);
    return p;
}

// Each axis and sensor gets its own number, so a swapped axis or a mix-up between accelerometer,
// gyroscope and magnetometer shows up as a mismatch.
TEST(ApiConversions, ImuBothWays) {
    fq::Imu imu;
    imu.accel[0] = 0.1, imu.accel[1] = -0.2, imu.accel[2] = 0.98;
    imu.gyro[0] = 1, imu.gyro[1] = 2, imu.gyro[2] = 3;
    imu.magneto[0] = 4, imu.magneto[1] = 5, imu.magneto[2] = 6;
    imu.temperature = 301.25;
    imu.timestamp = 12.5;
    imu.flags[0] = true;
    imu.id = 77;

    const ImuData core = fq::api_to_core(imu);
    EXPECT_EQ(core.accel, Eigen::Vector3d(0.1, -0.2, 0.98));
    EXPECT_EQ(core.gyro, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(core.magn, Eigen::Vector3d(4, 5, 6));
    EXPECT_EQ(core.time, 12.5);
    // The core side compares against a float. 301.25 has an exact float form, so the way back can
    // be checked for exact equality too.
    EXPECT_EQ(core.temperature, 301.25f);
    EXPECT_EQ(core.flags[0], 1);  // accelerometer valid
    EXPECT_EQ(core.flags[1], 1);  // gyroscope valid
    for (int i = 2; i < 8; ++i) EXPECT_EQ(core.flags[i], 0) << i;  // the sample's flags are not used
    EXPECT_EQ(core.arrival_time, -1.0);
    EXPECT_EQ(core.loop_time, -1.0);
    // A null sample is accepted and gives a record whose time is -1.
    EXPECT_EQ(fq::api_to_core(std::shared_ptr<fq::Imu>()).time, -1.0);

    const fq::Imu back = fq::core_to_api(core);
    // The same record is converted twice in a row only to compare the two ids; another conversion
    // that draws an id between these lines would break the check on next.id.
    const fq::Imu next = fq::core_to_api(core);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.accel[i], imu.accel[i]);
        EXPECT_EQ(back.gyro[i], imu.gyro[i]);
        EXPECT_EQ(back.magneto[i], imu.magneto[i]);
        EXPECT_FALSE(back.flags[i]);
    }
    EXPECT_EQ(back.temperature, 301.25);
    EXPECT_EQ(back.timestamp, 12.5);
    // The 77 set above does not come back: the way back draws a fresh number. Its absolute value
    // depends on what ran earlier in the process, so only the step of one is checked.
    EXPECT_EQ(next.id, back.id + 1);  // the process-wide sequence
}

TEST(ApiConversions, PoseBothWaysKeepsTheMatrix) {
    std::mt19937 rng(3);
    const Eigen::Matrix3d R = random_rotation(rng);
    fq::Pose pose;
    pose.rotation = row_major(R);
    pose.translation = {{1, -2, 3}};
    pose.timestamp = 4.5;
    // A non-default value, set to show that confidence does not survive the trip through the core
    // pose, where it comes back as 0.
    pose.confidence = 50;

    const w::PoseT core = fq::api_to_core(pose);
    // With a precision of 0, isApprox accepts only a zero difference, so this is an exact
    // comparison of all nine elements.
    EXPECT_TRUE(core.R.isApprox(R, 0.0));
    EXPECT_EQ(core.t, Eigen::Vector3d(1, -2, 3));
    EXPECT_EQ(core.time, 4.5);

    const fq::Pose back = fq::core_to_api(core);
    EXPECT_EQ(back.rotation, pose.rotation);
    EXPECT_EQ(back.translation, pose.translation);
    EXPECT_EQ(back.timestamp, 4.5);
    EXPECT_EQ(back.confidence, 0);  // a default pose apart from the three fields
    EXPECT_EQ(back.source, fq::Pose::FromUndefined);
    EXPECT_EQ(back.tracking_state, 2);

    // The transform overload carries rotation and translation alone and must read the same
    // row-major layout as the pose.
    fq::Transform tr;
    tr.rotation = row_major(R);
    tr.translation = {{7, 8, 9}};
    const fq::Transform_<double> ctr = fq::api_to_core(tr);
    EXPECT_TRUE(ctr.R.isApprox(R, 0.0));
    EXPECT_EQ(ctr.t, Eigen::Vector3d(7, 8, 9));
}

// The two overloads of core_to_api that take an origin do not agree everywhere: for
// FromUniCycleRobot the one with a pose reports FromUndefined, while the one with the origin alone
// reports FromRobotFilter. The table pins both columns, so merging the overloads would fail here.
TEST(ApiConversions, PoseSourcesTable) {
    struct Case {
        w::OnPoseFrom origin;
        fq::Pose::PoseFrom with_pose;    // core_to_api(pose, origin)
        fq::Pose::PoseFrom source_only;  // core_to_api(origin)
    };
    const Case cases[] = {
        {w::FromStereo, fq::Pose::FromStereo, fq::Pose::FromStereo},
        {w::FromLyapunovFilter, fq::Pose::FromLyapunov, fq::Pose::FromLyapunov},
        {w::FromGyroFilter, fq::Pose::FromGyroFilter, fq::Pose::FromGyroFilter},
        {w::FromUniCycleRobot, fq::Pose::FromUndefined, fq::Pose::FromRobotFilter},
        {w::FromIMU, fq::Pose::FromUndefined, fq::Pose::FromUndefined},
        {w::FromUndef, fq::Pose::FromUndefined, fq::Pose::FromUndefined},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fq::core_to_api(w::PoseT(), c.origin).source, c.with_pose) << c.origin;
        EXPECT_EQ(fq::core_to_api(c.origin), c.source_only) << c.origin;
    }
}

TEST(ApiConversions, PoseFromToString) {
    EXPECT_EQ(fq::poseFromToString(fq::Pose::FromStereo), "FromStereo");
    EXPECT_EQ(fq::poseFromToString(fq::Pose::FromLyapunov), "FromLyapunov");
    EXPECT_EQ(fq::poseFromToString(fq::Pose::FromGyroFilter), "FromGyroFilter");
    EXPECT_EQ(fq::poseFromToString(fq::Pose::FromRobotFilter), "FromRobotFilter");
    EXPECT_EQ(fq::poseFromToString(fq::Pose::FromUndefined), "FromUndefined");
    // A value without a name of its own gives a descriptive text instead of an exception. Only two
    // fragments of that text are fixed; the rest is free to change.
    const std::string other = fq::poseFromToString(static_cast<fq::Pose::PoseFrom>(7));
    EXPECT_NE(other.find("fq::poseFromToString("), std::string::npos) << other;
    EXPECT_NE(other.find("PoseFrom)"), std::string::npos) << other;
}

TEST(ApiConversions, GrayscaleImagesToFramesAndBack) {
    fq::GrayscaleImages images;
    images.timestamp = 3.25;
    images.id = 42;
    images.images.emplace_back(4, 2, pixels(8, 10));
    images.images[0].points = {{{1.5f, 0.5f}}, {{3.f, 1.f}}};
    fq::Array<short, 16> d0{}, d1{};
    // d0 runs from -8 to 7 and d1 from 0 to 1500, so the round trip has to keep negative values as
    // well as values too large for a byte.
    for (short i = 0; i < 16; ++i) d0[i] = short(i - 8), d1[i] = short(100 * i);
    images.images[0].descriptors = {d0, d1};
    images.images.emplace_back(1, 1, pixels(1, 0));  // 1 × 1: no pixel data on the way back

    // The flag changes how the core holds the descriptors, seen in is_binary, but both forms must
    // give back the very same 16 shorts.
    for (int binary : {0, 1}) {
        const auto frames = fq::api_to_core(images, binary);
        ASSERT_EQ(frames->frames.size(), 2u);
        const w::Frame& f = frames->frames[0];
        EXPECT_EQ(f.image.cols, 4);
        EXPECT_EQ(f.image.rows, 2);
        EXPECT_EQ(f.image.type, 0);
        EXPECT_EQ(f.image.data.get(), images.images[0].data.get());  // shared, not copied
        EXPECT_EQ(f.time, 3.25);
        ASSERT_EQ(f.points.size(), 2u);
        EXPECT_EQ(f.points[1], Eigen::Vector2f(3.f, 1.f));
        ASSERT_EQ(f.descriptors.size(), 2u);
        EXPECT_EQ(f.descriptors[0].is_binary, binary == 1);
        EXPECT_EQ(frames->capture_id, -1);  // the forward direction leaves the set's fields alone

        // The way back takes the set's id from capture_id, which the forward conversion leaves at
        // -1, so the caller has to fill it in, as is done here, to see 42 again.
        frames->capture_id = 42;
        const auto back = fq::core_to_api(*frames);
        EXPECT_EQ(back->timestamp, 3.25);
        EXPECT_EQ(back->id, 42);
        ASSERT_EQ(back->images.size(), 2u);
        EXPECT_EQ(back->images[0].data.get(), images.images[0].data.get());
        EXPECT_EQ(back->images[0].points, images.images[0].points);
        EXPECT_EQ(back->images[0].descriptors, images.images[0].descriptors) << "binary " << binary;
        EXPECT_EQ(back->images[1].data, nullptr);
        EXPECT_EQ(back->images[1].width, 1);
        EXPECT_EQ(back->images[1].height, 1);
    }
    // Null in, null out: callers must test the returned pointer before using it.
    EXPECT_EQ(fq::api_to_core(std::shared_ptr<fq::GrayscaleImages>(), 0), nullptr);
}

TEST(ApiConversions, FramesToImagesEdgeCases) {
    // An empty set still gives a valid object, with the timestamp -1 and no images, so the result
    // can be dereferenced.
    const auto none = fq::core_to_api(w::Frames{});
    EXPECT_EQ(none->timestamp, -1.0);
    EXPECT_TRUE(none->images.empty());

    // Descriptor values truncate toward zero; the last frame's exposure word wins.
    w::Frames frames;
    frames.frames.resize(2);
    std::array<float, 16> values{};
    // The pair tells truncation from its alternatives: 3.9 and -3.9 become 3 and -3, where
    // rounding would give 4 and -4 and rounding down would give 3 and -4.
    values[0] = 3.9f, values[1] = -3.9f;
    frames.frames[0].points.emplace_back(1.f, 2.f);
    frames.frames[0].descriptors.emplace_back(values);
    frames.frames[0].exposure.gain = 5;
    frames.frames[1].exposure.gain = 9;
    frames.frames[1].exposure.exposure = 300;
    frames.frames[1].capture_value = -4;
    // Only frame 0 gets a time here, and the set's timestamp must be that 8.0, while the gain 9,
    // the exposure 300 and the capture value -4 come from frame 1.
    frames.frames[0].time = 8.0;
    const auto images = fq::core_to_api(frames);
    EXPECT_EQ(images->images[0].descriptors[0][0], 3);
    EXPECT_EQ(images->images[0].descriptors[0][1], -3);
    EXPECT_EQ(images->images[0].data, nullptr);  // a frame without data
    EXPECT_EQ(images->exposure.gain, 9);
    EXPECT_EQ(images->exposure.exposure, 300);
    EXPECT_EQ(images->capture_value, -4);
    EXPECT_EQ(images->timestamp, 8.0);
}

// Keypoints and descriptors are paired by index, so lists of unequal length are cut to the shorter
// one: 3 points and 1 descriptor leave one pair. The conversion reports this and goes on instead
// of refusing the image.
TEST(ApiConversions, MismatchedKeypointListsUseTheCommonPairs) {
    fq::GrayscaleImages images;
    images.images.emplace_back(8, 8, pixels(64, 0));
    images.images[0].points = {{{1, 1}}, {{2, 2}}, {{3, 3}}};
    images.images[0].descriptors.resize(1);
    // The capture has to exist before the conversion, because the message is written while the
    // conversion runs.
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    const auto frames = fq::api_to_core(images, 0);
    const std::string text = capture.text();
    EXPECT_EQ(frames->frames[0].points.size(), 1u);
    EXPECT_EQ(frames->frames[0].descriptors.size(), 1u);
    EXPECT_NE(text.find("camera 0 sends 3 keypoints and 1 descriptors"), std::string::npos) << text;
}

// An image whose producer gives a byte count shorter than its geometry becomes a frame without
// pixels (one ERROR line); one of its exact size, or without a count, shares its pixels.
TEST(ApiConversions, GrayscaleImagesWithShortBuffersAreLeftWithoutPixels) {
    fq::GrayscaleImages images;
    // An 8x8 image of one-byte elements needs 64 bytes, so a stated 63 is one short. The buffer
    // itself really has 64; only the stated count differs between the three images, which makes
    // that count the sole reason for dropping the first.
    images.images.emplace_back(8, 8, pixels(64, 0), 63);
    images.images.emplace_back(8, 8, pixels(64, 0), 64);
    images.images.emplace_back(8, 8, pixels(64, 0));
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    const auto frames = fq::api_to_core(images, 0);
    const std::string text = capture.text();
    ASSERT_EQ(frames->frames.size(), 3u);
    EXPECT_EQ(frames->frames[0].image.data, nullptr);
    EXPECT_NE(text.find("camera 0: 8x8 image of 1-byte elements in a buffer of 63 bytes dropped"), std::string::npos)
        << text;
    // Comparing the shared pointers shows that the accepted images keep the producer's buffer and
    // are not copied.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(frames->frames[i].image.data, images.images[i].data) << i;
        EXPECT_TRUE(frames->frames[i].image.has_all_pixels()) << i;
    }
    EXPECT_EQ(text.find("camera 1"), std::string::npos);
}

TEST(ApiConversions, ColourAndToF) {
    auto rgb = std::make_shared<FqSlamRGB>();
    // 640 x 480 x 3 gives the 921600 bytes stated, yet the buffer made below has only 4. The
    // conversion must therefore hand the pointer on without reading as many bytes as data_size
    // names.
    rgb->width = 640, rgb->height = 480, rgb->data_size = 921600, rgb->codec = 3;
    rgb->host_time_us = 2500000;
    rgb->data = pixels(4, 0);
    const auto api = fq::core_to_api(rgb);
    EXPECT_EQ(api->width, 640);
    EXPECT_EQ(api->height, 480);
    EXPECT_EQ(api->data_size, 921600);
    EXPECT_EQ(api->codec, 3);
    EXPECT_EQ(api->data, rgb->data);
    // Host time is in microseconds and the public timestamp in seconds: 2500000 / 1e6 = 2.5.
    EXPECT_DOUBLE_EQ(api->timestamp, 2.5);
    // Colour images carry a fixed -1 as id, unlike the IMU and ToF records, which take the next
    // number of a sequence.
    EXPECT_EQ(api->id, -1);
    EXPECT_EQ(fq::core_to_api(std::shared_ptr<FqSlamRGB>()), nullptr);

    w::Frame frame;
    // create takes the rows before the columns, so 2, 3 must come out as height 2 and width 3;
    // unequal sides make a swap visible.
    frame.image.create(2, 3, 5, pixels(24, 0));
    frame.time = 1.5;
    const auto tof = fq::core_to_api(frame);
    const auto tof2 = fq::core_to_api(frame);
    EXPECT_EQ(tof->width, 3);
    EXPECT_EQ(tof->height, 2);
    EXPECT_EQ(tof->timestamp, 1.5);
    EXPECT_EQ(tof->data, frame.image.data);
    EXPECT_EQ(tof2->id, tof->id + 1);
}

// Builds a model with a random rotation and as many values as its type asks for. The first six
// values are the same for each type, and a type that needs only six gets no more.
fq::CalibrationModels::CalibrationModel model_of_type(std::uint8_t type, std::mt19937& rng) {
    fq::CalibrationModels::CalibrationModel m;
    m.type = type;
    m.rotation = row_major(random_rotation(rng));
    m.translation = {{0.01, -0.02, 0.03}};
    const int n = fq::CalibrationModels::CalibrationModel::value_count(type);
    m.values = {640, 480, 300, 301, 320, 240};
    // The values are multiples of 1/16, for example 0.375 at index 6. They survive the narrowing
    // to float unchanged, which lets the round-trip tests compare whole value lists with exact
    // equality.
    for (int i = 6; i < n; ++i) m.values.push_back(0.0625 * i);  // exact in float
    return m;
}

TEST(ApiConversions, CalibrationRoundTripForEveryModel) {
    // Expected value counts, indexed by model type and written out by hand so that value_count is
    // checked against something independent. A new model needs an entry here and a higher loop
    // bound below.
    const int counts[] = {6, 7, 7, 8, 13, 8, 10, 15, 10, 24, 13, 26};
    std::mt19937 rng(5);
    fq::CalibrationModels set;
    for (std::uint8_t type = 0; type < 12; ++type) {
        EXPECT_EQ(fq::CalibrationModels::CalibrationModel::value_count(type), counts[type]);
        set.calibrations.push_back(model_of_type(type, rng));
    }
    // A negative shift shows that the sign survives both directions.
    set.imu_fisheye_shift_us = -1234;

    const auto core = fq::api_to_core(set);
    ASSERT_EQ(core->num_cameras(), 12u);
    EXPECT_EQ(core->imu_fisheye_shift_us(), -1234);
    const fq::CalibrationModels back = fq::core_to_api(core);
    ASSERT_EQ(back.calibrations.size(), 12u);
    EXPECT_EQ(back.imu_fisheye_shift_us, -1234);
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& a = set.calibrations[i];
        const auto& b = back.calibrations[i];
        EXPECT_EQ(b.type, a.type);
        EXPECT_EQ(b.values, a.values) << "type " << int(a.type);
        // Rotation elements are at most 1 in size, where rounding to float moves a value by about
        // 3e-8 at most, inside the 1e-7 allowed.
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(b.rotation[k], a.rotation[k], 1e-7);  // through float
        // The tighter bound still leaves room for rounding to float: at 0.03 that error is at most
        // about 0.93e-9.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(b.translation[k], a.translation[k], 1e-9);
    }
    // A null core model gives an empty set, not an exception.
    EXPECT_TRUE(fq::core_to_api(std::shared_ptr<CalibrationXModel>()).calibrations.empty());
}

TEST(ApiConversions, CalibrationRefusals) {
    std::mt19937 rng(6);
    fq::CalibrationModels set;
    set.calibrations.push_back(model_of_type(fq::CalibrationModels::CalibrationModel::PINHOLE, rng));
    set.calibrations.push_back(model_of_type(fq::CalibrationModels::CalibrationModel::PDM, rng));

    // A short value list: refused before anything is built, naming the camera and both counts.
    set.calibrations[1].values.resize(10);
    // A plain try block is used because the message matters as well as the type; FAIL covers the
    // case where nothing is thrown.
    try {
        fq::api_to_core(set);
        FAIL() << "a short value list was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "calibration of camera 1 holds 10 values, its model needs 13");
    }
    // Extra values are ignored.
    set.calibrations[1].values.resize(20, 1.0);
    // The list was cut to 10 values and is now filled up to 20 with ones; the core keeps the 13
    // its model needs and leaves the last seven out.
    EXPECT_EQ(fq::api_to_core(set)->K(1).size(), 13u);

    // setK: type 12 and an index past the cameras change nothing.
    const std::vector<double> before = set.calibrations[0].values;
    // 26 is the largest count any of the twelve models needs, so the array is long enough
    // whichever type setK is given.
    const double values[26] = {};
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the text and throws the same exception again, since
                // EXPECT_THROW has to see it leave the block.
                set.setK(0, 12, values);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "fisheye calibration model is undefined");
                throw;
            }
        },
        std::runtime_error);
    // Type 0 is valid, so the index 2 in a set of two cameras is the only reason for this refusal.
    EXPECT_THROW(set.setK(2, 0, values), std::out_of_range);
    // Checked after both refusals: a setK that throws must leave the values and the type as they
    // were, with no half-written model.
    EXPECT_EQ(set.calibrations[0].values, before);
    EXPECT_EQ(set.calibrations[0].type, fq::CalibrationModels::CalibrationModel::PINHOLE);

    fq::GrayscaleImages images;
    images.images.resize(2);
    // The accessor is bounds-checked at both ends: with two images, index 1 is the last one
    // accepted, and a negative index is refused like one past the end.
    EXPECT_NO_THROW(images.fisheye(1));
    EXPECT_THROW(images.fisheye(2), std::out_of_range);
    EXPECT_THROW(images.fisheye(-1), std::out_of_range);
}

TEST(ApiConversions, CalibrationFiles) {
    std::mt19937 rng(7);
    fq::CalibrationModels set;
    set.calibrations.push_back(model_of_type(fq::CalibrationModels::CalibrationModel::UCMXI, rng));
    set.calibrations.push_back(model_of_type(fq::CalibrationModels::CalibrationModel::KBCM, rng));
    set.imu_fisheye_shift_us = 250;
    wq::test::TestFolder folder;

    // One call with a path without extension writes both the .txt and the .bin form; the loop then
    // reads each with the same loader and expects equal content.
    fq::save_txt_binary(folder.path("calib"), set);
    for (const char* ext : {".txt", ".bin"}) {
        const fq::CalibrationModels read = fq::load_calibration(folder.path("calib") + ext);
        ASSERT_EQ(read.calibrations.size(), 2u) << ext;
        EXPECT_EQ(read.calibrations[1].type, set.calibrations[1].type) << ext;
        EXPECT_EQ(read.calibrations[1].values, set.calibrations[1].values) << ext;
        EXPECT_EQ(read.imu_fisheye_shift_us, 250) << ext;
    }

    // The binary form from memory, and the text form through display_calibration and save_txt.
    const auto bytes = fq::api_to_core(set)->buffer();
    // The loader gets a bare pointer and a length, so bytes, which owns the buffer, has to stay
    // alive until the call returns.
    const fq::CalibrationModels from_bytes =
        fq::load_calibration(std::pair<const char*, std::size_t>(reinterpret_cast<const char*>(bytes.first.get()), bytes.second));
    EXPECT_EQ(from_bytes.calibrations[0].values, set.calibrations[0].values);

    std::ostringstream shown, from_file, nice;
    fq::display_calibration(shown, set);
    fq::save_txt(folder.path("only.txt"), set);
    // This overload takes a file path. Equal output for the set in memory and for the saved file
    // shows that save_txt lost nothing that the display prints.
    fq::display_calibration(from_file, folder.path("only.txt"));
    EXPECT_FALSE(shown.str().empty());
    EXPECT_EQ(shown.str(), from_file.str());
    fq::display_calibration_nice(nice, set);
    EXPECT_FALSE(nice.str().empty());
    // The nice form has no fixed layout here; it only has to print something and differ from the
    // plain text form.
    EXPECT_NE(nice.str(), shown.str());
}

TEST(ApiConversions, QuaternionMatchesEigenUpToSign) {
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Matrix3d R = random_rotation(rng);
        const Eigen::Quaterniond ref(R);
        // The result is ordered x, y, z, w, so the scalar part is q[3], whereas Eigen's
        // constructor takes w first.
        const auto q = fq::to_quaternion(row_major(R));
        // q and -q describe the same rotation, and either may be returned. The dot product with
        // the reference decides: if q is exactly -ref it is -1, and the sign turns each component
        // round before the comparison.
        const double sign = (q[3] * ref.w() + q[0] * ref.x() + q[1] * ref.y() + q[2] * ref.z()) < 0 ? -1.0 : 1.0;
        EXPECT_NEAR(sign * q[0], ref.x(), 1e-12);
        EXPECT_NEAR(sign * q[1], ref.y(), 1e-12);
        EXPECT_NEAR(sign * q[2], ref.z(), 1e-12);
        EXPECT_NEAR(sign * q[3], ref.w(), 1e-12);
    }
}

// Builds Ry(a[1]) * Rx(a[0]) * Rz(a[2]). The array is indexed by axis, x, y, z, while the product
// applies the axes in the order y, x, z; mixing up the two orders gives a different rotation.
Eigen::Matrix3d yxz(const Array<double, 3>& a) {
    return (Eigen::AngleAxisd(a[1], Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(a[0], Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(a[2], Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

TEST(ApiConversions, YxzEulerRebuildsTheRotation) {
    std::mt19937 rng(13);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Matrix3d R = random_rotation(rng);
        // The rebuilt matrices are compared, not the angles, because different angle triples can
        // describe the same rotation.
        EXPECT_TRUE(yxz(fq::to_yxz_euler(row_major(R))).isApprox(R, 1e-12)) << R;
    }
    EXPECT_EQ(fq::to_yxz_euler(row_major(Eigen::Matrix3d::Identity())), (Array<double, 3>{{0, 0, 0}}));

    // Gimbal lock (R(1, 2) = ∓1 exactly): x = ±pi/2, y = 0, and the rotation is still rebuilt.
    for (double x : {std::numbers::pi / 2, -std::numbers::pi / 2}) {
        const double s = x > 0 ? 1.0 : -1.0;
        Eigen::Matrix3d Rx;
        // The quarter turn about x is written out by hand: the cosine of pi/2 is not exactly 0 in
        // floating point, and R(1, 2), which equals -sin(x), has to be exactly 1 or -1 to reach
        // the locked case.
        Rx << 1, 0, 0, 0, 0, -s, 0, s, 0;
        // When locked, the turns about y and z share one axis and only their combination counts.
        // For x = pi/2 the angles 0.3 and 0.2 leave 0.1 about y, so with y = 0 the z angle must be
        // -0.1; for x = -pi/2 they add up and z must be 0.5.
        const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix() * Rx *
                                  Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        // Guards the setup: if the product missed the exact value, the checks below would test the
        // ordinary case instead.
        ASSERT_EQ(R(1, 2), -s);
        const auto a = fq::to_yxz_euler(row_major(R));
        EXPECT_DOUBLE_EQ(a[0], x);
        EXPECT_EQ(a[1], 0.0);
        EXPECT_TRUE(yxz(a).isApprox(R, 1e-12)) << x;
    }
}

TEST(ApiConversions, EurocRigProjectsLikeOpenCv) {
    const std::filesystem::path mav0 = wq::test::shared_data_path("euroc-micro/mav0");
    // Missing data fails the test instead of skipping it, so a machine without the shared folder
    // cannot pass unnoticed.
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared test data missing: " << mav0;
    const wq::test::EurocRig rig = wq::test::read_euroc_rig(mav0);
    const fq::CalibrationModels set = fq::core_to_api(rig.calibration());
    const fq::MultiCameras_<double> cameras = fq::convert_to_fq_cameras(set);
    const fq::MultiCameras_<float> cameras_f = fq::convert_to_fq_cameras_f(set);
    ASSERT_EQ(cameras.size(), 2u);
    ASSERT_EQ(cameras_f.size(), 2u);

    std::mt19937 rng(17);
    // Points lie in front of the camera, with x/z and y/z at most 0.5 in size, which keeps the
    // projection and its distortion in a well-behaved range.
    std::uniform_real_distribution<double> xy(-0.5, 0.5), z(1.0, 4.0);
    for (std::size_t c = 0; c < 2; ++c) {
        // The values as the device record holds them (floats).
        const std::vector<double>& v = set.calibrations[c].values;
        // Values 2 and 3 are the focal lengths and 4 and 5 the principal point. OpenCV gets the
        // same stored numbers as the tested cameras, so a difference comes from the projection and
        // not from rounded inputs.
        const cv::Matx33d K(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
        // OpenCV reads these as k1, k2, p1, p2, k3; the model has four distortion values, so k3 is
        // 0.
        const std::vector<double> dist{v[6], v[7], v[8], v[9], 0.0};
        EXPECT_TRUE(cameras.camera(c).R.isApprox(rig.cameras[c].T_BS.R, 1e-6));
        for (int i = 0; i < 50; ++i) {
            const cv::Point3d p(xy(rng), xy(rng), z(rng));
            std::vector<cv::Point2d> ref;
            // Zero rotation and translation mean the point is already in the camera's frame, so
            // only the intrinsics and the distortion are compared.
            cv::projectPoints(std::vector<cv::Point3d>{p}, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, dist, ref);
            const double point[3] = {p.x, p.y, p.z};
            double pixel[2];
            // A projection that reports failure ends the test here, before pixel, which is not
            // initialized, would be read.
            ASSERT_TRUE(cameras.camera(c).model->project(point, pixel));
            EXPECT_NEAR(pixel[0], ref[0].x, 1e-6);
            EXPECT_NEAR(pixel[1], ref[0].y, 1e-6);
            const float point_f[3] = {float(p.x), float(p.y), float(p.z)};
            float pixel_f[2];
            ASSERT_TRUE(cameras_f.camera(c).model->project(point_f, pixel_f));
            // A float between 256 and 512 has steps of about 3e-5, and the error grows through the
            // distortion terms, hence a bound far wider than for double.
            EXPECT_NEAR(pixel_f[0], ref[0].x, 1e-2);
        }
    }
}

TEST(ApiConversions, PlaneRecordOfASurface) {
    // Four corners of a 1 by 2 rectangle in the plane y = 1.5, given without repeating the first.
    // The normal is then (0, 1, 0) and the distance 1.5, the product of the normal with any
    // corner.
    w::HPlanarSurface h(w::PlanePoints3d{{0, 1.5, 0}, {1, 1.5, 0}, {1, 1.5, 2}, {0, 1.5, 2}});
    const w::PlanarSurface s(h);
    const fq::Plane own = fq::core_to_api(s);
    EXPECT_EQ(own.id, std::to_string(s.id));
    // An id passed in replaces the surface's own number, which is used when the argument is left
    // out, as in the call above.
    const fq::Plane plane = fq::core_to_api(s, std::uint64_t(7));
    EXPECT_EQ(plane.id, "7");
    EXPECT_EQ(plane.normal, (Array<double, 3>{{0, 1, 0}}));
    EXPECT_EQ(plane.distance, 1.5);
    EXPECT_EQ(plane.origin, (Array<double, 3>{{0, 1.5, 0}}));
    ASSERT_EQ(plane.points.size(), 5u);  // closed border
    EXPECT_EQ(plane.points.front(), plane.points.back());
    for (std::size_t k = 0; k < 5; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(plane.points[k][std::size_t(i)], s.border[k][i]);
    // The conversion fills only the border points; vertices and triangles stay empty, so a reader
    // of the record must take the outline from points.
    EXPECT_TRUE(plane.vertices.empty());
    EXPECT_TRUE(plane.triangles.empty());
}

}  // namespace
