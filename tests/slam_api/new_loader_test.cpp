// The input loader with the real Scheduler: timestamp checks, duplicate sets and the refused-set
// callback, the detection area, conversion of each input, lock-step replay, the paused live loader
// and the watchdog.
#include "slam_api/src/new_loader/new_loader.h"

#include "slam/impl/time/clock.h"

#include "tests/slam_api/session_inputs.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace {

using wq::test::make_imu;
using wq::test::make_set;
using wq::test::SlamConsoleCapture;
using wq::test::TestSlamDevice;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The second constructor argument makes this a replay loader, which takes input at once, whereas a
// live one starts paused. The fourth keeps the accelerometer on. The shorter constructor call
// leaves the period and the wait function at their defaults.
std::unique_ptr<fq::NewLoader> replay_loader(TestSlamDevice& device, bool host_detection = false) {
    return std::make_unique<fq::NewLoader>(device, true, false, true, 0, "", host_detection, false);
}

// Each row seeds a new check with at most one accepted sample and then offers it a second one. The
// row states whether that is accepted, what is printed, and which time the check holds afterwards.
TEST(NewLoader, TimestampCheckTable) {
    struct Case {
        const char* name;
        double previous;  // accepted first (quietly); negative: none
        double t;
        bool quiet;
        bool accepted;
        const char* message;  // "" for none
        double last_after;
    };
    const Case cases[] = {
        {"first, quiet", -1, 5.0, true, true, "", 5.0},
        {"0 is a time", -1, 0.0, false, true, "", 0.0},
        {"equal", 5.0, 5.0, false, false, "Skip received IMU from the past : 5.000 [2]; previous IMU was : 5.000 [1]",
         5.0},
        {"earlier", 5.0, 4.9, false, false, "from the past", 5.0},
        {"negative", 5.0, -1.0, false, false, " fq::SlamLoader: Skip received bad IMU timestamp : -1.000 [2]", 5.0},
        {"infinite", 5.0, kInf, false, false, "inf is not a valid IMU timestamp, check slam_loader", 5.0},
        {"NaN", 5.0, kNaN, false, false, "nan is not a valid IMU timestamp, check slam_loader", 5.0},
        {"gap above the maximum", 5.0, 5.03, false, true,
         " fq::SlamLoader: Long dt between IMU timestamp : 5.000 -> 5.030 [2]", 5.03},
        {"gap below the maximum", 5.0, 5.01, false, true, "", 5.01},
        {"rejected quietly", 5.0, 4.0, true, false, "", 5.0},
    };
    for (const Case& c : cases) {
        // The maximum gap is 0.02 s. From 5.0, a sample at 5.03 is 0.03 s later and draws the
        // warning but is still accepted, while 5.01 passes silently.
        fq::NewLoader::Prev check("IMU", 0.02);
        if (c.previous >= 0) {
            // The seeding sample has id 1 and arrival 10.0, the sample under test id 2 and arrival
            // 11.0. The ids show up as [1] and [2] in the expected messages, and the arrivals tell
            // below which sample was stored.
            ASSERT_TRUE(check.check(c.previous, 1, 10.0, true));
        }
        // Opened after the seeding sample, so the text holds the output of the second check alone.
        SlamConsoleCapture capture(fq::log::WARNING);
        EXPECT_EQ(check.check(c.t, 2, 11.0, c.quiet), c.accepted) << c.name;
        const std::string text = capture.text();
        if (*c.message)
            EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        else
            EXPECT_EQ(text, "") << c.name;
        // A refused sample must leave the last time as it was. Were it to move, the 4.9 of the
        // "earlier" row would lower the bar for the samples that follow.
        EXPECT_EQ(check.last_timestamp(), c.last_after) << c.name;
        // Accepted and non-finite samples store their id and arrival; the others nothing.
        const bool stores = c.accepted || !std::isfinite(c.t);
        // For the infinite row the arrival becomes 11.0 although the last time stays 5.0. For the
        // equal row both stay as seeded, 10.0 and 5.0.
        EXPECT_EQ(check.last_arrival(), stores ? 11.0 : (c.previous >= 0 ? 10.0 : 0.0)) << c.name;
    }

    // After a NaN a newer sample still compares as newer.
    fq::NewLoader::Prev check("FSH", 0.1);
    // Comparisons with NaN are false, so a NaN kept as the last time would make 1.05 fail the
    // "newer" test, and later samples with it. The last time must therefore still be 1.0 when the
    // third sample arrives.
    ASSERT_TRUE(check.check(1.0, 1, 0, true));
    EXPECT_FALSE(check.check(kNaN, 2, 0, true));
    EXPECT_TRUE(check.check(1.05, 3, 0, true));
}

// The inputs are fed out of time order across streams: 0.9, 0.5, 0.7, then 1.0. This is allowed
// because a timestamp is checked against its own stream, and the loader merges the streams by time
// when handing out.
TEST(NewLoader, ReplayDeliversInTimeOrderAndConvertsEachInput) {
    TestSlamDevice device;
    auto loader = replay_loader(device);
    // The gain scales the acceleration on conversion: the 0.5 set on the first axis below comes
    // out as 1.0. The filter callback has to see the scaled value too.
    loader->setAccelGain(2.0);
    std::vector<ImuData> to_filter;
    loader->setRawNewImuCallbackForFilter([&](ImuData d) { to_filter.push_back(d); });

    auto imu = make_imu(0.9, 5);
    imu->accel[0] = 0.5;
    // Input flag i arrives in sample.flags[5 + i], so flags 0 and 2 give 1, 0, 1 at positions 5 to
    // 7. The first three positions of the sample do not follow the input flags; they add up to 3.
    imu->flags[0] = true, imu->flags[2] = true;
    EXPECT_TRUE(device.imuInput(imu));
    auto tof = std::make_shared<fq::ToF>();
    tof->width = 4, tof->height = 2, tof->timestamp = 0.5, tof->data = wq::test::make_pixels(32, 1, 0);
    EXPECT_TRUE(device.tofInput(tof));
    auto rgb = std::make_shared<fq::RGB>();
    rgb->width = 2, rgb->height = 2, rgb->data_size = 12, rgb->codec = 7, rgb->timestamp = 0.7;
    rgb->data = wq::test::make_pixels(12, 1, 0);
    EXPECT_TRUE(device.rgbInput(rgb));
    // The arguments are the time, capture id, number of cameras, width, height, pixel pattern and
    // the keypoints, which both cameras get.
    auto set = make_set(1.0, 77, 2, 8, 6, 3, {{{1, 1}}, {{2, 2}}});
    set->exposure.gain = 12;
    set->exposure.exposure = 345;
    set->capture_value = -2;
    EXPECT_TRUE(device.fisheyesInput(set));
    EXPECT_TRUE(device.landmarksInput(fq::Timestamp{1.0}, fq::Landmarks(2)));
    EXPECT_FALSE(loader->empty());

    const DataType expected[] = {DataType::TOFIMAGE, DataType::RGB, DataType::IMU, DataType::IMAGE};
    // The type is asked for four times before any payload is fetched. Each call settles the next
    // item in the order, while the payload stays queued in its stream until the matching accessor
    // takes it below.
    for (DataType e : expected) EXPECT_EQ(loader->get_next_datatype(), e);

    std::shared_ptr<w::Frame> frame;
    loader->tof(frame);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->image.type, 5);
    EXPECT_EQ(frame->image.cols, 4);
    // The same pointer, not equal bytes: the frame shares the pixel buffer of the input, so a
    // feeder must not reuse that buffer once it has handed it over.
    EXPECT_EQ(frame->image.data, tof->data);
    EXPECT_EQ(frame->time, 0.5);

    std::shared_ptr<FqSlamRGB> colour;
    loader->rgb(colour);
    ASSERT_NE(colour, nullptr);
    // 0.7 s becomes 700000 µs. The input carries a single timestamp, which fills both the host and
    // the device time.
    EXPECT_EQ(colour->host_time_us, 700000);
    EXPECT_EQ(colour->device_time_us, 700000);
    EXPECT_EQ(colour->codec, 7);
    EXPECT_EQ(colour->data_size, 12);

    ImuData sample;
    loader->imu(sample);
    EXPECT_EQ(sample.time, 0.9);
    EXPECT_EQ(sample.accel, Eigen::Vector3d(1.0, 0.0, 2.0));  // the gain
    EXPECT_EQ(sample.flags[0] + sample.flags[1] + sample.flags[2], 3);
    EXPECT_EQ(sample.flags[5], 1);
    EXPECT_EQ(sample.flags[6], 0);
    EXPECT_EQ(sample.flags[7], 1);
    EXPECT_GT(sample.arrival_time, 0.0);
    // One sample in, one call of the filter callback, with the gain already applied.
    ASSERT_EQ(to_filter.size(), 1u);
    EXPECT_EQ(to_filter[0].accel, sample.accel);

    std::shared_ptr<w::Frames> frames;
    loader->stereo_fisheye(frames);
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->frames.size(), 2u);
    EXPECT_EQ(frames->capture_id, 77);
    EXPECT_GE(frames->timestamps[1], frames->timestamps[0]);
    for (std::size_t i = 0; i < 2; ++i) {
        const w::Frame& f = frames->frames[i];
        EXPECT_EQ(f.index, i);
        EXPECT_EQ(f.time, 1.0);
        // As with the ToF image, the frame refers to the buffer of the set itself. The exposure
        // and the capture value belong to the whole set and are repeated in both frames.
        EXPECT_EQ(f.image.data, set->images[i].data);
        EXPECT_EQ(f.exposure.gain, 12);
        EXPECT_EQ(f.exposure.exposure, 345);
        EXPECT_EQ(f.capture_value, -2);
        EXPECT_EQ(f.points.size(), 2u);  // the whole image before an area is set
        EXPECT_EQ(f.descriptors.size(), 2u);
        EXPECT_FALSE(f.descriptors[0].is_binary);
        // The first value of the descriptor of keypoint k from make_set is k × 16 − 100 after
        // conversion: −100 for keypoint 0 and −84 for keypoint 1. Other tests use it to tell which
        // keypoint a descriptor came from.
        EXPECT_EQ(f.descriptors[1].values[0], 16 - 100);
    }
    // The release hook is filled only with detection on the host, which this loader has off.
    EXPECT_FALSE(frames->on_release);

    // The landmarks were counted but are never handed out: one pending, and nothing ready.
    EXPECT_EQ(loader->get_next_datatype(), DataType::NOP);
    const fq::StreamStatus status = loader->get_stream_status();
    for (auto e : {fq::StreamStatus::IMU, fq::StreamStatus::FISHEYE, fq::StreamStatus::TOF, fq::StreamStatus::RGB,
                   fq::StreamStatus::FILTER_IMU})
        EXPECT_TRUE(status[e].enabled) << e;
    EXPECT_EQ(status[fq::StreamStatus::FILTER_IMU].total, 1);
    EXPECT_EQ(loader->get_rate_logger_string(), "");
    EXPECT_TRUE(loader->get_raw_status().empty());
    EXPECT_NE(loader->get_buffer_state().find(" Count data 1,  FSH "), std::string::npos) << loader->get_buffer_state();
}

TEST(NewLoader, AccelerometerOffAndNullInputs) {
    TestSlamDevice device;
    // With the fourth argument false, samples are still queued and handed out, but their
    // acceleration is zeroed.
    fq::NewLoader loader(device, true, false, false, 0, "", false, false);
    {
        SlamConsoleCapture capture(fq::log::ERROR);
        // The result says that a handler is bound, not that the input was usable: a null pointer
        // gives true and an error line, whereas an unbound input gives false.
        EXPECT_TRUE(device.imuInput(nullptr));
        EXPECT_TRUE(device.fisheyesInput(nullptr));
        EXPECT_TRUE(device.tofInput(nullptr));
        EXPECT_TRUE(device.rgbInput(nullptr));
        const std::string text = capture.text();
        for (const char* line : {" Received uninitialized IMU pointer ", " Received uninitialized Fisheyes pointer ",
                                 " Received uninitialized ToF pointer ", " Received uninitialized RGB pointer "})
            EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(loader.empty());  // nothing pending
    // Null inputs neither count as pending nor mark their stream as enabled.
    EXPECT_FALSE(loader.get_stream_status()[fq::StreamStatus::IMU].enabled);

    device.imuInput(make_imu(0.5));
    // The sample at 0.5 needs this later set behind it, since the replay scheduler waits for a
    // frame set before it hands out the samples that precede it.
    device.fisheyesInput(make_set(1.0, 1, 1, 4, 4, 0));
    ASSERT_EQ(loader.get_next_datatype(), DataType::IMU);
    ImuData sample;
    loader.imu(sample);
    EXPECT_EQ(sample.accel, Eigen::Vector3d::Zero());
}

TEST(NewLoader, DuplicateSetsTable) {
    struct Case {
        const char* name;
        // Builds the second set from the first, so that a row can change one property and keep the
        // rest equal.
        std::function<std::shared_ptr<fq::GrayscaleImages>(const fq::GrayscaleImages&)> second;
        bool duplicate;
    };
    const auto copy_of = [](const fq::GrayscaleImages& first) {
        auto s = std::make_shared<fq::GrayscaleImages>(first);
        s->timestamp = first.timestamp + 0.05;  // the duplicate test ignores times
        // Copying the set copies only the shared pointers. Giving each image its own buffer makes
        // the comparison depend on bytes instead of addresses, and lets a row below change a byte
        // without changing the first set too.
        for (auto& image : s->images) {
            const std::size_t n = std::size_t(image.width * image.height);
            std::shared_ptr<std::uint8_t> p(new std::uint8_t[n], std::default_delete<std::uint8_t[]>());
            std::copy_n(image.data.get(), n, p.get());
            image.data = p;
        }
        return s;
    };
    const Case cases[] = {
        {"same bytes", copy_of, true},
        {"one byte differs",
         [&](const fq::GrayscaleImages& f) {
             auto s = copy_of(f);
             // The cast is legal because copy_of allocated this buffer as non-const. The changed
             // byte is in the second image, so a comparison that stopped after the first image
             // would wrongly report a duplicate.
             auto p = std::const_pointer_cast<std::uint8_t>(s->images[1].data);
             p.get()[5] ^= 1;
             return s;
         },
         false},
        {"other size",
         [](const fq::GrayscaleImages& f) { return make_set(f.timestamp + 0.05, 2, 2, 6, 4, 1); }, false},
        {"other count", [](const fq::GrayscaleImages& f) { return make_set(f.timestamp + 0.05, 2, 1, 4, 6, 1); },
         false},
        {"no pixels",
         [&](const fq::GrayscaleImages& f) {
             auto s = copy_of(f);
             // A missing buffer cannot be compared, so such a set counts as different and passes
             // on to the timestamp check.
             for (auto& image : s->images) image.data = nullptr;
             return s;
         },
         false},
    };
    for (const Case& c : cases) {
        TestSlamDevice device;
        auto loader = replay_loader(device);
        const auto first = make_set(1.0, 1, 2, 4, 6, 1);
        device.fisheyesInput(first);
        SlamConsoleCapture capture(fq::log::ERROR);
        device.fisheyesInput(c.second(*first));
        const std::string text = capture.text();
        EXPECT_EQ(text.find("Duplicated images received, skip frame at time 1.05") != std::string::npos, c.duplicate)
            << c.name << ": " << text;
        // A refused duplicate must not advance the last time: it stays 1.0, and 1.05 remains free
        // for a set with new pixels.
        EXPECT_EQ(loader->fisheye_check().last_timestamp(), c.duplicate ? 1.0 : 1.05) << c.name;
    }

    // Sets without images are never duplicates.
    fq::GrayscaleImages none;
    EXPECT_FALSE(fq::check_same_images(none, none));
    const auto a = make_set(1.0, 1, 2, 4, 6, 1);
    EXPECT_TRUE(fq::check_same_images(*a, *a));
    // Two negative sides hold no pixels to compare, whatever their product.
    fq::GrayscaleImages odd;
    // The product of the sides is 12, yet the buffer has one byte. A comparison sized by that
    // product would read beyond it, so the sides must be tested before they are multiplied.
    odd.images.push_back(fq::GrayscaleImage(-4, -3, std::shared_ptr<const std::uint8_t>(new std::uint8_t[1]{0}, std::default_delete<const std::uint8_t[]>())));
    EXPECT_TRUE(fq::check_same_images(odd, odd));
}

// Every refusal of the fisheye handler reaches the refused-set callback with the set itself, on the
// delivering thread before the input returns; accepted sets never do.
TEST(NewLoader, RefusedSetsReachTheCallbackBeforeTheInputReturns) {
    struct Case {
        const char* name;
        double t;
        bool same_pixels;  // as the set accepted at 1.0
        bool refused;
    } cases[] = {
        {"duplicate pixels", 1.05, true, true},  {"time repeated", 1.0, false, true},
        {"time going back", 0.9, false, true},   {"negative time", -1.0, false, true},
        {"time not a number", kNaN, false, true}, {"newer, other pixels", 1.05, false, false},
    };
    for (const Case& c : cases) {
        TestSlamDevice device;
        auto loader = replay_loader(device);
        std::vector<std::shared_ptr<fq::GrayscaleImages>> refused;
        std::thread::id thread;
        // Records the set and the thread. Equal thread ids below, together with the check right
        // after the input returns, prove that the call is synchronous and not queued for another
        // thread.
        loader->setRefusedFisheyesCallback([&](std::shared_ptr<fq::GrayscaleImages> set) {
            refused.push_back(set);
            thread = std::this_thread::get_id();
        });
        const auto first = make_set(1.0, 1, 2, 4, 6, 1);
        device.fisheyesInput(first);
        EXPECT_TRUE(refused.empty()) << c.name;
        // Pattern 1 repeats the pixels of the first set and pattern 2 does not. The duplicate row
        // has a newer time, and the time rows have other pixels, so each refusal has a single
        // cause.
        auto second = make_set(c.t, 2, 2, 4, 6, c.same_pixels ? 1 : 2);
        SlamConsoleCapture quiet(fq::log::NONE);
        device.fisheyesInput(second);
        ASSERT_EQ(refused.size(), c.refused ? 1u : 0u) << c.name;
        if (c.refused) {
            // The callback gets the very object that was fed, so a feeder can match a refusal to
            // its own set by pointer.
            EXPECT_EQ(refused[0], second) << c.name;
            EXPECT_EQ(thread, std::this_thread::get_id()) << c.name;
        }
    }

    // A paused loader refuses every set.
    TestSlamDevice device;
    // A live loader starts paused, and nothing here resumes it. The set is valid in itself; the
    // pause alone is what refuses it.
    fq::NewLoader live(device, false, false, true, 0, "", false, false);
    std::size_t refused = 0;
    live.setRefusedFisheyesCallback([&](std::shared_ptr<fq::GrayscaleImages>) { ++refused; });
    device.fisheyesInput(make_set(1.0, 1, 1, 4, 4, 0));
    EXPECT_EQ(refused, 1u);
}

TEST(NewLoader, DetectionAreaTable) {
    // Area x in [16, 48), y in [8, 40) of a 64 × 48 image.
    struct Case {
        float x, y;
        bool kept;
    };
    const Case cases[] = {
        {16, 20, true},  {47.9f, 20, true}, {48, 20, false}, {15.9f, 20, false},
        {30, 8, true},   {30, 40, false},   {30, 7.5f, false}, {30, 39.99f, true},
    };
    TestSlamDevice device;
    auto loader = replay_loader(device);
    // The arguments are the x range, the y range and the size of the image they refer to. The
    // lower bounds belong to the area and the upper bounds do not: x = 16 is kept, x = 48 is
    // dropped.
    loader->setDetectionArea(AreaDetect(16, 48, 8, 40, 64, 48));
    std::vector<fq::Array<float, 2>> points;
    // The keypoint index equals the row index, so row k can be recognised by its descriptor value
    // later.
    for (const Case& c : cases) points.push_back({{c.x, c.y}});
    device.fisheyesInput(make_set(1.0, 1, 1, 64, 48, 0, points));
    ASSERT_EQ(loader->get_next_datatype(), DataType::IMAGE);
    std::shared_ptr<w::Frames> frames;
    loader->stereo_fisheye(frames);
    const w::Frame& f = frames->frames[0];
    ASSERT_EQ(f.descriptors.size(), f.points.size());
    std::size_t kept = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // Found by value, because dropping points and sorting by row both change the positions.
        // Exact float comparison works since the coordinates pass through unchanged.
        const auto at = std::find(f.points.begin(), f.points.end(), Eigen::Vector2f(cases[k].x, cases[k].y));
        EXPECT_EQ(at != f.points.end(), cases[k].kept) << k;
        if (at == f.points.end()) continue;
        ++kept;
        // Its own descriptor, wherever the row order put it.
        EXPECT_EQ(f.descriptors[std::size_t(at - f.points.begin())].values[0], float(int(k) * 16 - 100)) << k;
    }
    // Rules out extra points in the frame. Rows 0, 1, 4 and 7 are kept, with the descriptor values
    // −100, −84, −36 and 12.
    EXPECT_EQ(kept, f.points.size());
}

// The device sends its keypoints in its own order; the frame lists them by row (equal rows in the
// device's order), each with its descriptor: the order the SLAM library's window matchers need of a
// frame's features.
TEST(NewLoader, KeypointsReachTheFrameByRowWithTheirDescriptors) {
    const std::vector<fq::Array<float, 2>> sent = {{{5, 30}}, {{9, 12.5f}}, {{1, 30}}, {{7, 2}}, {{3, 12.5f}}, {{8, 40}}};
    // Keypoints 1 and 4 share row 12.5, and 0 and 2 share row 30. In both pairs the one sent first
    // has the larger x, so a sort that broke ties by x, or was not stable, would give another
    // order.
    const std::vector<std::size_t> by_row = {3, 1, 4, 0, 2, 5};  // the device's indices, row by row
    TestSlamDevice device;
    auto loader = replay_loader(device);
    device.fisheyesInput(make_set(1.0, 1, 2, 64, 48, 0, sent));
    ASSERT_EQ(loader->get_next_datatype(), DataType::IMAGE);
    std::shared_ptr<w::Frames> frames;
    loader->stereo_fisheye(frames);
    ASSERT_EQ(frames->frames.size(), 2u);
    for (const w::Frame& f : frames->frames) {
        ASSERT_EQ(f.points.size(), sent.size());
        ASSERT_EQ(f.descriptors.size(), sent.size());
        for (std::size_t j = 0; j < by_row.size(); ++j) {
            const std::size_t k = by_row[j];
            EXPECT_EQ(f.points[j], Eigen::Vector2f(sent[k][0], sent[k][1])) << j;
            // The descriptors must be moved along with the points: the first place holds keypoint
            // 3, whose value is 3 × 16 − 100 = −52.
            EXPECT_EQ(f.descriptors[j].values[0], float(int(k) * 16 - 100)) << j;
        }
    }
}

TEST(NewLoader, MismatchedKeypointListsUseTheCommonPairs) {
    TestSlamDevice device;
    auto loader = replay_loader(device);
    auto set = make_set(1.0, 1, 2, 8, 8, 0, {{{1, 1}}, {{2, 2}}, {{3, 3}}});
    // Camera 1 now has three keypoints but one descriptor. The loader reports this and keeps the
    // first pair of that camera; the set is still delivered, and camera 0 keeps its three.
    set->images[1].descriptors.resize(1);
    SlamConsoleCapture capture(fq::log::ERROR);
    device.fisheyesInput(set);
    const std::string text = capture.text();
    EXPECT_NE(text.find("camera 1 sends 3 keypoints and 1 descriptors"), std::string::npos) << text;
    ASSERT_EQ(loader->get_next_datatype(), DataType::IMAGE);
    std::shared_ptr<w::Frames> frames;
    loader->stereo_fisheye(frames);
    EXPECT_EQ(frames->frames[0].points.size(), 3u);
    EXPECT_EQ(frames->frames[1].points.size(), 1u);
    EXPECT_EQ(frames->frames[1].descriptors.size(), 1u);
}

// With input pending, a replay loader calls itself empty when fewer than 30 items wait and the
// last frame set arrived more than 1 s ago. The device clock is set by hand to step over both
// limits.
TEST(NewLoader, ReplayEmptyAndNextDatatypeTable) {
    TestSlamDevice device(100.0);
    auto loader = replay_loader(device);
    // Nothing pending: empty, and NOP without asking the scheduler.
    EXPECT_TRUE(loader->empty());
    EXPECT_EQ(loader->get_next_datatype(), DataType::NOP);

    device.fisheyesInput(make_set(1.0, 1, 1, 4, 4, 0));  // arrives at 100.0
    EXPECT_FALSE(loader->empty());                       // 1 pending, a set just arrived
    device.now = 100.9;
    EXPECT_FALSE(loader->empty());
    device.now = 101.1;
    EXPECT_TRUE(loader->empty());  // 1 pending, silent for more than 1 s
    // Samples at 0.01 to 0.28 s join the set, which makes 29 items, one short of the limit. Their
    // arrival does not end the silence, which is measured from the last frame set.
    for (int i = 0; i < 28; ++i) device.imuInput(make_imu(0.01 * (i + 1), i));
    EXPECT_TRUE(loader->empty());  // 29 pending, silent for more than 1 s
    device.now = 100.5;
    EXPECT_FALSE(loader->empty());  // 29 pending, the last set 0.5 s ago
    device.now = 101.1;
    // The thirtieth item. From this count on, the silence of 1.1 s no longer matters.
    device.imuInput(make_imu(0.5, 40));
    EXPECT_FALSE(loader->empty());  // 30 pending

    // Every notified input is handed out exactly once, in time order; then empty again.
    double last = -1;
    int handed = 0;
    // Each announced type is followed by its accessor, which keeps the queues in step with the
    // order settled by the scheduler.
    for (DataType t = loader->get_next_datatype(); t != DataType::NOP; t = loader->get_next_datatype()) {
        double time;
        if (t == DataType::IMU) {
            ImuData d;
            loader->imu(d);
            time = d.time;
        } else {
            ASSERT_EQ(t, DataType::IMAGE);
            std::shared_ptr<w::Frames> f;
            loader->stereo_fisheye(f);
            time = f->sec();
        }
        EXPECT_GT(time, last);
        last = time;
        ++handed;
    }
    // 28 samples, the one at 0.5 and the frame set. The set was fed first but comes out last,
    // since its time is 1.0.
    EXPECT_EQ(handed, 30);
    EXPECT_TRUE(loader->empty());
}

// The loop's idle wait while its inputs wait for a frame set releases the loader's locks: an input
// arriving during that wait must get in at once, not wait for the wait to end.
TEST(NewLoader, ReplayInputIsNotHeldUpByTheLoopsIdlePause) {
    TestSlamDevice device(100.0);
    bool fed_during_pause = false;
    int pauses = 0;
    // Outlives the wait: an input held up by it completes only once the wait has returned.
    std::future<void> fed;
    // Stands in for the wait of the scheduler and gets the held lock, just as a condition variable
    // would. It releases the lock, feeds a sample and takes the lock again before it returns,
    // because the caller goes on as its owner.
    const auto pause = [&](std::condition_variable&, std::unique_lock<std::mutex>& lock, std::chrono::microseconds,
                           const std::function<bool()>& done) {
        // Only the first pause feeds a sample; a later one just reports whether the awaited
        // condition holds.
        if (pauses++ > 0) return done();
        lock.unlock();
        // Fed from another thread so that a loader lock still held by the waiting call shows as a
        // timeout after 2 s. Fed from this thread, it would block the test for good.
        fed = std::async(std::launch::async, [&] { device.imuInput(make_imu(0.02, 2)); });
        fed_during_pause = fed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        lock.lock();
        return done();
    };
    // Declared after the device and the wait function, so it is destroyed before them and never
    // uses them after their end.
    fq::NewLoader loader(device, true, false, true, 0, "", false, false, std::chrono::seconds(2), pause);
    device.imuInput(make_imu(0.01, 1));
    // One sample pending and no frame set yet: the scheduler waits once for the set; the sample that
    // arrives meanwhile is no frame set, so the call answers NOP.
    EXPECT_EQ(loader.get_next_datatype(), DataType::NOP);
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(fed_during_pause);
    // The sample at 0.02 must be in its queue before the set at 0.03 is fed and the order is read
    // out.
    fed.wait();
    device.fisheyesInput(make_set(0.03, 3, 1, 4, 4, 0));
    std::vector<DataType> handed;
    for (DataType t = loader.get_next_datatype(); t != DataType::NOP; t = loader.get_next_datatype()) {
        handed.push_back(t);
        if (t == DataType::IMU) {
            ImuData d;
            loader.imu(d);
        } else {
            std::shared_ptr<w::Frames> f;
            loader.stereo_fisheye(f);
        }
    }
    EXPECT_EQ(handed, (std::vector<DataType>{DataType::IMU, DataType::IMU, DataType::IMAGE}));
}

// A replay loader with nothing pending waits for the feeder's next input (the SLAM loop would
// otherwise turn over at full speed between two inputs and through a gap in the recording) and
// hands that input out from the call that waited.
TEST(NewLoader, ReplayLoaderWaitsForTheNextInput) {
    TestSlamDevice device(100.0);
    std::vector<std::chrono::microseconds> waits;
    // Unlike the previous test, the wait feeds on the calling thread, so the lock has to be
    // released first: the input handlers take it themselves and would otherwise block on their own
    // thread.
    const auto wait = [&](std::condition_variable&, std::unique_lock<std::mutex>& lock, std::chrono::microseconds d,
                          const std::function<bool()>& done) {
        waits.push_back(d);
        if (waits.size() == 1) {
            EXPECT_FALSE(done()) << "nothing was fed yet";
            lock.unlock();
            device.imuInput(make_imu(0.01, 1));
            device.fisheyesInput(make_set(0.02, 2, 1, 4, 4, 0));
            lock.lock();
        }
        return done();
    };
    fq::NewLoader loader(device, true, false, true, 0, "", false, false, std::chrono::seconds(2), wait);
    EXPECT_EQ(loader.get_next_datatype(), DataType::IMU);
    // The set came in during the first wait as well, so this call finds it pending and does not
    // wait. That is why a single wait is recorded.
    EXPECT_EQ(loader.get_next_datatype(), DataType::IMAGE);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], Scheduler::kIdleWait);
    // Everything handed out: the next call waits again, and answers NOP when nothing comes.
    EXPECT_EQ(loader.get_next_datatype(), DataType::NOP);
    EXPECT_EQ(waits.size(), 2u);
}

TEST(NewLoader, LiveLoaderDropsInputUntilResumed) {
    TestSlamDevice device;
    // The second argument false makes the loader a live one.
    fq::NewLoader loader(device, false, false, true, 0, "", false, false);
    EXPECT_TRUE(loader.paused);
    {
        SlamConsoleCapture capture(fq::log::DEV);
        device.imuInput(make_imu(1.0));
        device.fisheyesInput(make_set(1.0, 1, 1, 4, 4, 0));
        device.tofInput(std::make_shared<fq::ToF>());
        device.rgbInput(std::make_shared<fq::RGB>());
        device.landmarksInput(fq::Timestamp{1.0}, {});
        const std::string text = capture.text();
        for (const char* line : {"Loader paused, skipping IMU", "Loader paused, skipping Fisheyes",
                                 "Loader paused, skipping ToF", "Loader paused, skipping RGB",
                                 "Loader paused, skipping onLandmarks"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(loader.empty());
    const fq::StreamStatus status = loader.get_stream_status();
    for (const auto& entry : status.entries) EXPECT_FALSE(entry.enabled);
    // Still the initial −1: a dropped sample does not reach the timestamp check, so it cannot
    // cause a later one to be refused as old.
    EXPECT_EQ(loader.imu_check().last_timestamp(), -1.0);

    EXPECT_TRUE(loader.resume());
    {
        // The first samples after a pause are checked quietly, even a gap.
        SlamConsoleCapture capture(fq::log::WARNING);
        const double t = w::now();  // a live set is expected within 0.05 s of its time
        device.fisheyesInput(make_set(t, 2, 1, 4, 4, 9));
        // Fed after the set but 0.01 s older. The two streams have separate checks, so it is
        // accepted, and it is handed out ahead of the set.
        device.imuInput(make_imu(t - 0.01));
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_FALSE(loader.empty());  // a frame set is queued
    EXPECT_EQ(loader.get_next_datatype(), DataType::IMU);
    EXPECT_EQ(loader.get_next_datatype(), DataType::IMAGE);
    EXPECT_TRUE(loader.empty());

    // With nothing left to hand out and the device at its end, the answer is RETURN instead of
    // NOP, which tells the loop to stop.
    device.at_end = true;
    EXPECT_EQ(loader.get_next_datatype(), DataType::RETURN);
    EXPECT_TRUE(loader.pause());
}

TEST(NewLoader, HostDetectionHandsTheDetectionsCallbackOn) {
    TestSlamDevice device;
    auto loader = replay_loader(device, true);
    device.fisheyesInput(make_set(1.0, 1, 1, 4, 4, 0));
    ASSERT_EQ(loader->get_next_datatype(), DataType::IMAGE);
    std::shared_ptr<w::Frames> frames;
    loader->stereo_fisheye(frames);
    // With detection on the host, the frame set carries a hook through which the detections come
    // back; without it, the hook stays empty.
    EXPECT_TRUE(frames->on_release);
    frames->on_release(nullptr);  // a missing record is ignored
}

// Reads the console text of the watchdog for a while, until `wanted` appears (at most 10 tries).
bool watchdog_says(int level, const std::string& wanted) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A new capture for each try sees only what is printed during its own 100 ms. This works
        // because the watchdog repeats a report for as long as the input is missing.
        SlamConsoleCapture capture(level);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (capture.text().find(wanted) != std::string::npos) return true;
    }
    return false;
}

TEST(NewLoader, WatchdogReportsMissingInput) {
    TestSlamDevice device(100.0);
    // The period of 10 ms gives several watchdog rounds in each capture. How long an input has
    // been missing is taken from the device clock, which moves only when the test sets it.
    fq::NewLoader loader(device, false, false, true, 0, "", false, false, std::chrono::milliseconds(10));
    // Within 2 s of the start nothing is reported.
    {
        SlamConsoleCapture capture(fq::log::DEBUG);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(capture.text().find("SlamLoader"), std::string::npos);
    }
    device.now = 103.0;
    EXPECT_TRUE(watchdog_says(fq::log::DEBUG, " *** SlamLoader on pause: No IMU received since the start : 3 sec"));
    EXPECT_TRUE(watchdog_says(fq::log::DEBUG, " *** SlamLoader on pause: No fisheye received since the start : 3 sec"));
    // Resuming raises the same report from debug to warning level and drops "on pause". The time
    // still counts from the start of the loader, so it remains 3 s.
    loader.resume();
    EXPECT_TRUE(watchdog_says(fq::log::WARNING, " *** SlamLoader: No IMU received since the start : 3 sec"));

    device.imuInput(make_imu(1.0));
    device.fisheyesInput(make_set(1.0, 1, 1, 4, 4, 0));
    // Both inputs arrived at 103.0, so the silence is 0.5 s. It is measured from their arrival and
    // not from their timestamps of 1.0.
    device.now = 103.5;
    EXPECT_TRUE(watchdog_says(fq::log::WARNING, " *** SlamLoader: No IMU received since : 0.5 sec"));
    EXPECT_TRUE(watchdog_says(fq::log::WARNING, " *** SlamLoader: No fisheye image received since : 0.5 sec"));
}

TEST(NewLoader, CreateNewLoaderBindsTheInputsAndDestructionUnbindsThem) {
    TestSlamDevice device;
    {
        std::shared_ptr<Loader> loader = fq::create_new_loader(device, true, false, true, 0, "", false, false);
        EXPECT_TRUE(device.imuInput);
        EXPECT_TRUE(device.fisheyesInput);
        EXPECT_TRUE(device.landmarksInput);
        EXPECT_TRUE(device.tofInput);
        EXPECT_TRUE(device.rgbInput);
        EXPECT_TRUE(device.imuInput(make_imu(1.0)));
    }
    // The loader has gone with the inner scope. Handlers left bound would call into a destroyed
    // object on the next input.
    EXPECT_FALSE(device.imuInput);
    EXPECT_FALSE(device.fisheyesInput);
    EXPECT_FALSE(device.landmarksInput);
    EXPECT_FALSE(device.tofInput);
    EXPECT_FALSE(device.rgbInput);
    // An unbound input can still be called and answers false.
    EXPECT_FALSE(device.imuInput(make_imu(2.0)));
}

}  // namespace
