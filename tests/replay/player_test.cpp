// wq::Player on recordings written by the test: the calibrations reach the virtual device, the
// records reach its stream callbacks with host times moved by (t0 − H)·1e-6 (or reset for foreign
// clocks), the stereo input follows the files present, and failures and stop end every replay.
// Each case runs in a process of its own: the virtual device is process-wide.
#include "sdk/core/logger.h"
#include "tests/support/fresh_process.h"
#include "tests/support/hang_guard.h"
#include "tests/support/log_capture.h"
#include "tests/support/record_writer.h"

#include <wq/player.h>
#include <wq/record.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process id keeps cases that run side by side apart, while repeated calls in one process give
// the same path.
fs::path folder() { return fs::temp_directory_path() / ("wq_player_" + std::to_string(::getpid())); }

// Uses the steady clock, the one replayed host times are moved to, so the values can be compared
// with the player's offset.
std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::vector<CalibrationEx> twoCameras() {
    std::vector<CalibrationEx> list(2);
    for (std::size_t i = 0; i < 2; ++i) {
        // The cameras differ in x position and in u0 (367.2 and 368.2), so a swapped or duplicated
        // calibration shows up in the test.
        list[i].pose = Transform({0.11 * double(i), 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
        list[i].pdcm.push_back({752, 480, 458.6, 457.3, 367.2 + double(i), 248.4, {-0.28, 0.07, 0.0002, 0.00002, 0}});
    }
    return list;
}

// IMU samples at index times H + k·stepUs with host times h0 + k·step.
RecordSequence imuFile(std::uint64_t h, std::size_t count, std::int64_t stepUs, double h0) {
    RecordSequence s;
    s.hostTimestampUs = h;
    for (std::size_t k = 0; k < count; ++k) {
        Imu imu;
        // The x rate doubles as the sample's index, which lets the callbacks' order be checked.
        imu.gyro = {double(k), 0, 0};
        // Host time is in seconds and the record's index time in microseconds. With h = 7'000'000,
        // stepUs = 2000 and h0 = 100, sample 3 is indexed at 7'006'000 and carries 100.006.
        imu.hostTimestamp = h0 + double(k) * double(stepUs) * 1e-6;
        imu.edgeTimestampUs = std::int64_t(k);
        s.records.push_back({std::int64_t(h) + std::int64_t(k) * stepUs, recordOf(imu)});
    }
    return s;
}

// Records lie 1 ms apart while their host times lie 1 s apart, so the two clocks cannot be
// confused: image set 2 is due after 2 ms and carries host time 2.0.
RecordSequence imagesFile(std::uint64_t h, std::size_t count) {
    RecordSequence s;
    s.hostTimestampUs = h;
    for (std::size_t k = 0; k < count; ++k) {
        FisheyeImages set;
        set.id = std::int64_t(k);
        set.hostTimestamp = double(k);
        // A 3 x 2 image whose last byte is the set's number, so the pixels can be matched to the
        // record.
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[6]{1, 2, 3, 4, 5, std::uint8_t(k)});
        // Shares ownership with the array pointer, so the buffer is released as an array once the
        // last user is gone. Both images of the set point at the same pixels.
        const GrayScaleImage image{3, 2, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
        set.images = {image, image};
        s.records.push_back({std::int64_t(h) + std::int64_t(k) * 1000, recordOf(set)});
    }
    return s;
}

// Each camera gets one keypoint at (10, 20) with a 32-byte descriptor. The sets share these
// buffers, so they differ only in id and times.
RecordSequence keypointsFile(std::uint64_t h, std::size_t count) {
    RecordSequence s;
    s.hostTimestampUs = h;
    std::shared_ptr<float[]> xy(new float[2]{10, 20});
    std::shared_ptr<std::uint8_t[]> d(new std::uint8_t[32]{9});
    for (std::size_t k = 0; k < count; ++k) {
        FisheyeKeyPoints<2, 32> set;
        set.id = std::int64_t(k);
        set.hostTimestamp = double(k);
        for (auto& f : set.descriptors) f = {1, std::shared_ptr<const float>(xy, xy.get()), std::shared_ptr<const std::uint8_t>(d, d.get())};
        s.records.push_back({std::int64_t(h) + std::int64_t(k) * 1000, keypointRecord(set)});
    }
    return s;
}

// Holds the temporary recording: the constructor writes a valid calibration file and the
// destructor deletes the whole directory. The tests declare it first, so it is destroyed last,
// after the players that were given its paths.
struct Folder {
    Folder() {
        fs::create_directories(folder());
        DeprecatedImuSensorCalibration d;
        d.accelBias = {0.1, 0.2, 0.3};
        writeBytes(folder() / kCalibrationFile, calibrationFile("NEMBRA123456789", twoCameras(), d.toImuSensorCalibration()));
    }
    ~Folder() { fs::remove_all(folder()); }
    std::string path(const char* name) const { return (folder() / name).string(); }
};

// The extended interface is needed for the keypoint callback and the stereo input type. The cast
// gives null if the device's cameras do not offer it.
std::shared_ptr<FisheyeCamerasEx> fisheyeOf(const std::shared_ptr<DeviceEx>& device) {
    return std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras());
}

void calibrationsReachTheDeviceAndRecordsTheStreams() {
    Folder f;
    const std::uint64_t h = 7'000'000;
    writeBytes(f.path(kImuFile), sequenceFile(imuFile(h, 5, 2000, 100.0)));
    writeBytes(f.path(kImagesFile), sequenceFile(imagesFile(h, 3)));
    writeBytes(f.path(kKeyPointsFile), sequenceFile(keypointsFile(h, 2)));
    // Set up before the player is built, because the line about the loaded calibration is logged
    // during construction.
    LogCapture log(log::getLogger());
    {
        Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path(kImagesFile), f.path(kKeyPointsFile));
        log::getLogger()->set_level(spdlog::level::info);
        const auto device = player.device();
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(log.contains(spdlog::level::info, "Loaded device [NEMBRA123456789] calibration."));
        std::vector<CalibrationEx> loaded;
        double shift = -1;
        ASSERT_TRUE(device->getFisheyeCalibration(loaded, shift));
        ASSERT_EQ(loaded.size(), 2u);
        // Exact comparison, since calibration values must survive writing and parsing without
        // loss.
        EXPECT_EQ(loaded[1].pdcm[0].u0, 368.2);
        EXPECT_EQ(loaded[1].pose.translation[0], 0.11);

        std::mutex mutex;
        std::vector<Imu> imus;
        std::vector<Clock::time_point> imuArrivals;
        std::vector<FisheyeImages> images;
        std::vector<FisheyeKeyPoints<2, 32>> keypoints;
        // The arrival time is taken inside the callback, next to the sample, so that the pacing
        // can be checked after the replay.
        device->imuSensor()->registerCallback([&](const Imu& imu) {
            std::lock_guard lock(mutex);
            imus.push_back(imu);
            imuArrivals.push_back(Clock::now());
        });
        const auto fisheye = fisheyeOf(device);
        fisheye->registerCallback([&](const FisheyeImages& set) {
            std::lock_guard lock(mutex);
            images.push_back(set);
        });
        fisheye->registerKeyPointsCallback([&](const FisheyeKeyPoints<2, 32>& set) {
            std::lock_guard lock(mutex);
            keypoints.push_back(set);
        });
        // These two readings enclose the player's own start time, which the test cannot read
        // directly. The offset must lie between the bounds they give, with 1 µs to spare because
        // the readings are cut to whole microseconds.
        const std::int64_t before = nowUs();
        const auto startedAt = Clock::now();
        ASSERT_TRUE(player.start());
        const std::int64_t after = nowUs();
        // The stereo input type is already set when start returns, before the replay has finished.
        EXPECT_EQ(fisheye->externalStereoInputType(), DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS);
        ASSERT_TRUE(eventually([&] { return player.finished(); }));

        // Offset (t0 − H)·1e-6 with t0 the start in µs.
        const double offset = player.hostTimestmapOffset();
        EXPECT_GE(offset, double(before - std::int64_t(h)) * 1e-6 - 1e-6);
        EXPECT_LE(offset, double(after - std::int64_t(h)) * 1e-6 + 1e-6);
        std::lock_guard lock(mutex);
        ASSERT_EQ(imus.size(), 5u);
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(imus[k].gyro[0], double(k));  // in order, uncalibrated
            EXPECT_DOUBLE_EQ(imus[k].hostTimestamp, 100.0 + double(k) * 0.002 + offset);
            // Never before its due time: start + (T − H).
            EXPECT_GE(imuArrivals[k] - startedAt, std::chrono::microseconds(std::int64_t(k) * 2000));
        }
        ASSERT_EQ(images.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(images[k].id, std::int64_t(k));
            EXPECT_DOUBLE_EQ(images[k].hostTimestamp, double(k) + offset);
            ASSERT_EQ(images[k].images.size(), 2u);
            // Read from the second image, to show that both images of a set arrive with their
            // pixels.
            EXPECT_EQ(images[k].images[1].data.get()[5], std::uint8_t(k));
        }
        ASSERT_EQ(keypoints.size(), 2u);
        EXPECT_EQ(keypoints[1].descriptors[1].size, 1);
        // Coordinates are stored as x, y, so index 1 is the y value 20 of the first keypoint.
        EXPECT_EQ(keypoints[1].descriptors[0].keypoints.get()[1], 20.f);
    }
}

TEST(Player, CalibrationsReachTheDeviceAndRecordsTheStreams) {
    in_fresh_process(calibrationsReachTheDeviceAndRecordsTheStreams);
}

void hostTimesOnAnotherOriginResetTheOffset() {
    Folder f;
    // H lies far beyond the present steady clock, the recorded host times near 0.
    const std::uint64_t h = std::uint64_t(nowUs()) + 1'000'000'000'000ull;
    // H is 1e12 µs ahead of now, so t0 − H is about -1'000'000 s and the first offset would place
    // the sample at 0.5 s far before the clock's origin. That is what makes the player choose a
    // new origin.
    writeBytes(f.path(kImuFile), sequenceFile(imuFile(h, 3, 1000, 0.5)));
    writeBytes(f.path(kImagesFile), sequenceFile(imagesFile(h, 1)));
    LogCapture log(log::getLogger());
    Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path(kImagesFile), f.path("none.bin"));
    log::getLogger()->set_level(spdlog::level::info);
    std::mutex mutex;
    std::vector<double> hosts;
    std::vector<double> imageHosts;
    player.device()->imuSensor()->registerCallback([&](const Imu& imu) {
        std::lock_guard lock(mutex);
        hosts.push_back(imu.hostTimestamp);
    });
    fisheyeOf(player.device())->registerCallback([&](const FisheyeImages& set) {
        std::lock_guard lock(mutex);
        imageHosts.push_back(set.hostTimestamp);
    });
    const double before = double(nowUs()) * 1e-6;
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(eventually([&] { return player.finished(); }));
    const double after = double(nowUs()) * 1e-6;
    EXPECT_EQ(fisheyeOf(player.device())->externalStereoInputType(), DeviceEx::STEREO_INPUT_IMAGES);
    EXPECT_TRUE(log.contains(spdlog::level::err, "Cannot open file with FisheyeKeyPoints data or file is empty."));
    // Three samples are replayed, but the change of origin is reported once.
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "Bad timestamp offset for replay : the data hostTimestamp may be not at the same date origin than "
                        "std::chrono::steady_clock, origin is changed."),
              1);
    const double offset = player.hostTimestmapOffset();
    std::lock_guard lock(mutex);
    ASSERT_EQ(hosts.size(), 3u);
    // After the reset the first sample must carry about the present time, between the two readings
    // around the replay; the lower bound leaves 5 ms of slack.
    EXPECT_GE(hosts[0], before - 0.005 - 1e-6);
    EXPECT_LE(hosts[0], after);
    // Both ends of the sequence fit the final offset, so the reset came before the first sample
    // was delivered and the 2 ms spacing was kept.
    EXPECT_DOUBLE_EQ(hosts[0], 0.5 + offset);
    EXPECT_DOUBLE_EQ(hosts[2], 0.502 + offset);
    // The image task converts with the offset of the moment: the first one or the reset one.
    ASSERT_EQ(imageHosts.size(), 1u);
    // Estimates the offset that held before the reset. It uses the reading taken before start
    // instead of the player's own start time, so the comparison allows a second.
    const double first = double(std::int64_t(before * 1e6) - std::int64_t(h)) * 1e-6;
    EXPECT_TRUE(imageHosts[0] == offset || std::abs(imageHosts[0] - first) < 1.0) << imageHosts[0];
}

TEST(Player, HostTimesOnAnotherOriginResetTheOffset) { in_fresh_process(hostTimesOnAnotherOriginResetTheOffset); }

void stereoInputFollowsTheFilesPresent() {
    Folder f;
    writeBytes(f.path(kImuFile), sequenceFile(imuFile(0, 1, 1000, 1.0)));
    writeBytes(f.path(kImagesFile), sequenceFile(imagesFile(0, 1)));
    writeBytes(f.path(kKeyPointsFile), sequenceFile(keypointsFile(0, 1)));
    // The four combinations of present and absent files. The IMU file is there in each of them,
    // because start fails without it.
    const struct {
        bool images, keypoints;
        DeviceEx::StereoInputType type;
    } cases[] = {{true, true, DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS},
                 {true, false, DeviceEx::STEREO_INPUT_IMAGES},
                 {false, true, DeviceEx::STEREO_INPUT_KEYPOINTS},
                 {false, false, DeviceEx::STEREO_INPUT_NOTHING}};
    for (const auto& c : cases) {
        // No test writes none.bin, so that path stands for a named file that does not exist.
        Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path(c.images ? kImagesFile : "none.bin"),
                      f.path(c.keypoints ? kKeyPointsFile : "none.bin"));
        log::getLogger()->set_level(spdlog::level::off);
        ASSERT_TRUE(player.start());
        // The device is shared by the players of this process, so each start has to replace the
        // type left by the case before it.
        EXPECT_EQ(fisheyeOf(player.device())->externalStereoInputType(), c.type) << c.images << c.keypoints;
        ASSERT_TRUE(eventually([&] { return player.finished(); }));
    }
}

TEST(Player, StereoInputFollowsTheFilesPresent) { in_fresh_process(stereoInputFollowsTheFilesPresent); }

// A recording without keypoints by design (none given) replays its images with one info line and no
// error; a keypoints file named but absent is still an error.
void keypointsNotGivenAreNoFailure() {
    Folder f;
    writeBytes(f.path(kImuFile), sequenceFile(imuFile(0, 1, 1000, 1.0)));
    writeBytes(f.path(kImagesFile), sequenceFile(imagesFile(0, 1)));
    LogCapture log(log::getLogger());
    {
        // The empty path means that no keypoints were recorded, unlike a path to a file that is
        // absent, which is logged as an error.
        Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path(kImagesFile), "");
        log::getLogger()->set_level(spdlog::level::info);
        ASSERT_TRUE(player.start());
        EXPECT_EQ(fisheyeOf(player.device())->externalStereoInputType(), DeviceEx::STEREO_INPUT_IMAGES);
        ASSERT_TRUE(eventually([&] { return player.finished(); }));
    }
    EXPECT_TRUE(log.contains(spdlog::level::info, "No FisheyeKeyPoints file: the images are replayed without keypoints"));
    // Runs after the player's scope has closed, so lines logged during its destruction are checked
    // too. Warnings would pass; errors and worse would not.
    for (const LogCapture::Line& line : log.lines()) EXPECT_LT(line.level, spdlog::level::err) << line.text;
}

TEST(Player, KeypointsNotGivenAreNoFailure) { in_fresh_process(keypointsNotGivenAreNoFailure); }

void failuresEndTheReplayAtOnce() {
    Folder f;
    LogCapture log(log::getLogger());
    {
        // No IMU file: start returns instead of waiting for an offset that never comes.
        writeBytes(f.path(kImagesFile), sequenceFile(imagesFile(0, 1)));
        Player player(f.path(kCalibrationFile), f.path("none.bin"), f.path(kImagesFile), f.path("none.bin"));
        log::getLogger()->set_level(spdlog::level::info);
        // The images file is valid here, but without IMU data no offset can be set, so nothing is
        // replayed. The player counts as finished at once, and a caller that waits for the end
        // does not hang.
        EXPECT_FALSE(player.start());
        EXPECT_TRUE(player.finished());
        EXPECT_TRUE(log.contains(spdlog::level::err, "Cannot open file with IMU data or file is empty."));
        // No origin was published, so the offset reads as its initial 0.
        EXPECT_EQ(player.hostTimestmapOffset(), 0.0);
    }
    {
        // t0 = H gives an offset of 0: still a published origin.
        writeBytes(f.path(kImuFile), sequenceFile(imuFile(0, 1, 1000, 1.0)));
        Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path("none.bin"), f.path("none.bin"));
        // Images and keypoints are both absent this time and start still succeeds: the IMU file is
        // the one stream it depends on.
        EXPECT_TRUE(player.start());
        ASSERT_TRUE(eventually([&] { return player.finished(); }));
    }
    const std::string missing = f.path("missing_calibration.bin");
    // This file opens but does not parse, so it leads to the second message and not to the one for
    // a file that cannot be loaded.
    writeBytes(f.path("corrupt.bin"), {8, 0, 0, 0, 1, 2, 3, 4, 5});
    const struct {
        std::string calibration;
        std::string line;
    } cases[] = {{missing, "Cannot load device calibration file " + missing},
                 {f.path("corrupt.bin"), "Error parsing device calibration from file " + f.path("corrupt.bin")}};
    for (const auto& c : cases) {
        // Clears the lines of the previous case, so that each message has to come from its own
        // player.
        log.clear();
        Player player(c.calibration, f.path(kImuFile), f.path("none.bin"), f.path("none.bin"));
        // Without a calibration there is no device, so callers have to check for null before they
        // register callbacks. Starting such a player fails cleanly and leaves it finished.
        EXPECT_EQ(player.device(), nullptr);
        EXPECT_TRUE(log.contains(spdlog::level::err, c.line));
        EXPECT_FALSE(player.start());
        EXPECT_TRUE(player.finished());
    }
}

TEST(Player, FailuresEndTheReplayAtOnce) { in_fresh_process(failuresEndTheReplayAtOnce); }

void stopEndsEveryReplayWithinOneRecord() {
    Folder f;
    // One record at once, the next an hour later, in each file.
    const std::int64_t hour = 3'600'000'000;
    // With a step of one hour the two samples are due at 0 and 3600 s after the start.
    RecordSequence imu = imuFile(0, 2, hour, 1.0);
    RecordSequence images = imagesFile(0, 2);
    // The builder puts the second record at 1 ms; moving it to one hour leaves this stream waiting
    // as well.
    images.records[1].timeUs = hour;
    RecordSequence keypoints = keypointsFile(0, 2);
    keypoints.records[1].timeUs = hour;
    writeBytes(f.path(kImuFile), sequenceFile(imu));
    writeBytes(f.path(kImagesFile), sequenceFile(images));
    writeBytes(f.path(kKeyPointsFile), sequenceFile(keypoints));
    // Atomic because the streams' callbacks count into it while the test thread reads it.
    std::atomic<int> delivered{0};
    {
        Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path(kImagesFile), f.path(kKeyPointsFile));
        log::getLogger()->set_level(spdlog::level::info);
        player.device()->imuSensor()->registerCallback([&](const Imu&) { ++delivered; });
        fisheyeOf(player.device())->registerCallback([&](const FisheyeImages&) { ++delivered; });
        fisheyeOf(player.device())->registerKeyPointsCallback([&](const FisheyeKeyPoints<2, 32>&) { ++delivered; });
        ASSERT_TRUE(player.start());
        // One record from each of the three streams. From here on each replay is waiting for a
        // record that is an hour away, which is the state that stop has to interrupt.
        ASSERT_TRUE(eventually([&] { return delivered == 3; }));
        EXPECT_FALSE(player.finished());
        player.stop();
        // Stopping has to cut the waits short; otherwise the player would finish only after an
        // hour.
        ASSERT_TRUE(eventually([&] { return player.finished(); }));
    }
    // Checked once the player is destroyed: the pending second records were dropped, not delivered
    // early on the way out.
    EXPECT_EQ(delivered, 3);
    {
        // Destroying a player mid-replay stops it too.
        Player player(f.path(kCalibrationFile), f.path(kImuFile), f.path(kImagesFile), f.path(kKeyPointsFile));
        // Leaves the scope without calling stop, so the destructor has to end the waiting replays
        // itself or the test would hang here.
        ASSERT_TRUE(player.start());
    }
}

TEST(Player, StopEndsEveryReplayWithinOneRecord) { in_fresh_process(stopEndsEveryReplayWithinOneRecord); }

}  // namespace
}  // namespace wq::test
