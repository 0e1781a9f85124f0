/*
 * Drives the public facade fq::Slam, and once the session class fq::HostSlam behind it, against
 * fake devices that supply the calibration and whose input callbacks stand in for sensors. A test
 * gives the device a calibration, starts a session, pushes data or queries through it and reads
 * what comes back. Start fails on a device that has no fisheye calibration, so tests that need a
 * running session set one first. Blur hook, log levels and verbose log file belong to the process
 * and outlast a single session. That is why the log tests each get a fresh process and the hook
 * test counts into a static.
 */
#include "slam_api/include/fq/slam.h"

#include "slam/features/detection_hooks.h"
#include "slam/impl/log/logger.h"
#include "slam_api/src/load_done_adapter.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Holds fisheyesCalibration until released, so a start stays inside it.
class LatchedDevice : public wq::test::TestSlamDevice {
public:
    // Runs on the thread that called start. It raises entered, wakes wait_entered, then sleeps
    // until release. The inner block drops the mutex before the calibration is built.
    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // The predicate is tested before sleeping and after each wake-up, so a release that
            // came first is not lost and a spurious wake-up does not let start through.
            changed.wait(lock, [this] { return released; });
        }
        return wq::test::session_calibration();
    }
    // Returns at once if start is already inside the calibration call, because entered stays true
    // once set.
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by mutex and go from false to true only, so after release further
    // calibration calls pass without blocking.
    bool entered = false, released = false;
};

fq::SlamConfiguration gyro_configuration() {
    fq::SlamConfiguration c;
    c.filterType = 1;
    return c;
}

TEST(Slam, IsRunningAnswersWhileStartHoldsTheLock) {
    LatchedDevice device;
    fq::Slam slam(device);
    // start blocks in the latched device, so it needs a thread of its own while this one goes on
    // to query and release.
    auto started = std::async(std::launch::async, [&] { return slam.start(gyro_configuration()); });
    // Without this wait the queries could run before start has reached the latch, and the test
    // would pass without any contention.
    device.wait_entered();
    // The unlocked queries return while start holds the facade mutex.
    auto query = std::async(std::launch::async, [&] { return slam.isRunning() || slam.cslamIsRunning(); });
    ASSERT_EQ(query.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(query.get());
    // Called while start is still latched: if this setter waited for start to finish, the release
    // below would never be reached.
    slam.setDetectorThreshold(9);
    device.release();
    // get waits for start to return, so isRunning is asked only once the session is up.
    EXPECT_TRUE(started.get());
    EXPECT_TRUE(slam.isRunning());
    EXPECT_TRUE(slam.stop());
    EXPECT_FALSE(slam.isRunning());
}

TEST(Slam, DestroyingARunningFacadeStopsItsSession) {
    wq::test::TestSlamDevice device;
    device.set_fisheyes(wq::test::session_calibration());
    {
        // The inner scope ends the facade before the device, so the device's inputs can still be
        // inspected. No stop is called, which leaves the shutdown to the destructor.
        fq::Slam slam(device);
        ASSERT_TRUE(slam.start(gyro_configuration()));
        EXPECT_TRUE(slam.isRunning());
        EXPECT_TRUE(static_cast<bool>(device.imuInput));
    }
    // The loader went with the session: the device's inputs are unbound.
    EXPECT_FALSE(static_cast<bool>(device.imuInput));
    EXPECT_FALSE(static_cast<bool>(device.fisheyesInput));
}

// A replay session drops a set equal to the one before; the application hears of it before its
// input call returns, and of that set only.
TEST(Slam, DroppedFrameSetsReachTheApplicationBeforeTheInputReturns) {
    wq::test::TestSlamDevice device;
    device.set_fisheyes(wq::test::session_calibration());
    fq::Slam slam(device);
    std::vector<double> dropped;
    slam.onDroppedFisheyes([&](std::shared_ptr<fq::GrayscaleImages> set) { dropped.push_back(set->timestamp); });
    fq::SlamConfiguration c = gyro_configuration();
    c.replay = true;
    ASSERT_TRUE(slam.start(c));
    // Sixteen bytes for a 4x4 image: the first is 7, the rest are zero. The array deleter is
    // needed because the default one of this pointer type would use plain delete on memory from
    // new[].
    const auto pixels = std::shared_ptr<const std::uint8_t>(new std::uint8_t[16]{7}, std::default_delete<const std::uint8_t[]>());
    // Both images of a set share one buffer, so two sets made from the same data differ in their
    // timestamp only.
    const auto set_at = [&](double t, std::shared_ptr<const std::uint8_t> data) {
        auto set = std::make_shared<fq::GrayscaleImages>();
        set->timestamp = t;
        set->images = {fq::GrayscaleImage(4, 4, data), fq::GrayscaleImage(4, 4, data)};
        return set;
    };
    device.fisheyesInput(set_at(1.0, pixels));
    EXPECT_TRUE(dropped.empty());
    // Same pixels, new time: 1.05 is dropped although 1.0 was not, so the comparison ignores the
    // timestamp. The vector is read right after the call with no wait, which holds only if the
    // callback runs inside it.
    device.fisheyesInput(set_at(1.05, pixels));
    EXPECT_EQ(dropped, std::vector<double>{1.05});
    const auto other = std::shared_ptr<const std::uint8_t>(new std::uint8_t[16]{9}, std::default_delete<const std::uint8_t[]>());
    // Only the first byte differs, 9 instead of 7, and that is enough for the set to be kept: the
    // list still holds just 1.05.
    device.fisheyesInput(set_at(1.1, other));
    EXPECT_EQ(dropped, std::vector<double>{1.05});
    EXPECT_TRUE(slam.stop());
}

TEST(Slam, OneArgumentLoadAdapter) {
    struct Case {
        int status, quality, expected;
    };
    // Status 2 hands on the quality, so {2, 57} gives 57 and {2, 0} gives 0. A negative status
    // replaces the quality: {-2, 12} gives -2.
    for (const Case& c : {Case{2, 57, 57}, {-1, 0, -1}, {-2, 12, -2}, {2, 0, 0}}) {
        // No case expects 1000, so a callback that was not called shows up as a mismatch.
        int seen = 1000;
        fq::adapt_load_done([&](int v) { seen = v; })(c.status, c.quality);
        EXPECT_EQ(seen, c.expected) << c.status << "," << c.quality;
    }
    fq::adapt_load_done({})(2, 1);  // an empty callback is not called
}

TEST(Slam, VersionIsFortyLowercaseHexDigits) {
    const std::string v = fq::Slam::version();
    // The length is checked apart from the digits because an empty string would pass the character
    // test below.
    EXPECT_EQ(v.size(), 40u) << v;
    EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos) << v;
}

TEST(Slam, SetImuConstraintPrintsItsLineBeforeTheSessionSeesTheValues) {
    wq::test::TestSlamDevice device;
    fq::Slam slam(device);
    // The line is printed in the stream's default notation; an earlier session may have left
    // std::cout in fixed notation.
    std::cout.flags(std::ios_base::dec | std::ios_base::skipws);
    // With fixed notation off and precision 6, the values print as 0.5 and 3.75 without trailing
    // zeros.
    std::cout.precision(6);
    testing::internal::CaptureStdout();
    slam.setImuConstraint(0.5, 3.75);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " set value 0.5 3.75\n");
}

TEST(Slam, HooksAndDefaultsOfAnIdleSession) {
    // The optical flow setter refuses a real function and an empty one alike, unlike the blur
    // setter below.
    EXPECT_FALSE(fq::setOpticalFlowFunction([](unsigned char*, int, int) {}));
    EXPECT_FALSE(fq::setOpticalFlowFunction({}));
    // An empty blur function is accepted but does not take the slot: the real hook set next is
    // still accepted, and only the one after that is refused.
    EXPECT_TRUE(fq::setApplyBlurFunction({}));
    // The hook stays for the process: it counts into a static, not into this test's frame, since
    // later sessions of the same process call it.
    static std::atomic<int> calls{0};
    EXPECT_TRUE(fq::setApplyBlurFunction([](unsigned char*, int, int) { ++calls; }));
    EXPECT_FALSE(fq::setApplyBlurFunction([](unsigned char*, int, int) {}));
    // The first hook stays.
    std::uint8_t pixel = 0;
    // The static counter may already be above zero, so the check is on the increase by one.
    const int before = calls.load();
    get_apply_blur_function()(&pixel, 1, 1);
    EXPECT_EQ(calls.load(), before + 1);

    wq::test::TestSlamDevice device;
    fq::Slam slam(device);
    EXPECT_TRUE(slam.loaderIsEmpty());
    EXPECT_FALSE(slam.pause());
    EXPECT_FALSE(slam.restart());
    // An idle session gives a null pose, but the point cloud and surface results are objects that
    // can be dereferenced and are just empty.
    EXPECT_EQ(slam.getPose(0.0), nullptr);
    EXPECT_TRUE(slam.getPointCloud()->clouds.empty());
    EXPECT_TRUE(slam.getSurface()->surfaces.empty());
    EXPECT_FALSE(slam.startPlaneDetection());
    EXPECT_TRUE(slam.onAprilTag([](const fq::AprilTag&) {}));
    EXPECT_FALSE(slam.start(fq::SlamConfiguration()));  // no fisheye calibration
}

TEST(Slam, GetPoseAsksTheFilterWithTheConfiguredPrediction) {
    wq::test::TestSlamDevice device;
    device.set_fisheyes(wq::test::session_calibration());
    // The raw pointer is kept to fill in the state, while the factory below wraps it in a
    // unique_ptr that owns it. The factory must therefore run once only, since a second run would
    // create a second owner.
    auto* recorded = new wq::test::RecordingFilter;
    recorded->state.pose.time = 12.0;
    recorded->state.pose.t = Eigen::Vector3d(1, 2, 3);
    recorded->state.confidence = 80;
    fq::HostSlam session(device, [&](int, fq::SlamDevice&, const Config&) {
        return std::unique_ptr<w::Filter>(recorded);
    });
    ASSERT_TRUE(session.start(gyro_configuration()));
    // The pose is built from the filter's recorded state: time 12.0 becomes the timestamp, the
    // third component of (1, 2, 3) is 3.0, and the confidence stays 80.
    const std::shared_ptr<fq::Pose> pose = session.getPose(0.01);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->timestamp, 12.0);
    EXPECT_EQ(pose->translation[2], 3.0);
    EXPECT_EQ(pose->confidence, 80);
    session.stop();
}

// The verbose file opens at most once per process: each case runs in a fresh process.
using wq::test::in_fresh_process;

// Console and file levels are separate atomics, and setLogLevel is expected to move both to the
// same value.
void expect_levels(int level) {
    EXPECT_EQ(fq::log::priv::loggerStaticsSingleton().console_level.load(), level);
    EXPECT_EQ(fq::log::priv::loggerStaticsSingleton().file_level.load(), level);
}

// The process id keeps concurrent runs apart. Removing leftovers first means that a log file found
// later was made by the current test.
std::filesystem::path fresh_folder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() / (std::string("wq_session_") + name + "_" +
                                                                   std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(SlamLogLevel, NineOpensTheVerboseFileThenTenOpensNothing) {
    in_fresh_process([] {
        const auto a = fresh_folder("a"), b = fresh_folder("b");
        fq::Slam::setLogLevel(9, a.string() + "/");
        expect_levels(fq::log::VERBOSE);
        EXPECT_TRUE(std::filesystem::exists(a / "fqslam_log_verbose.txt"));
        // Level 10 still changes both levels, but the file was already opened in folder a, so
        // nothing appears in b.
        fq::Slam::setLogLevel(10, b.string() + "/");
        expect_levels(fq::log::DEV);
        EXPECT_FALSE(std::filesystem::exists(b / "fqslam_log_verbose.txt"));
        fq::Slam::setLogLevel(2, "");
        std::filesystem::remove_all(a);
        std::filesystem::remove_all(b);
    });
}

TEST(SlamLogLevel, ElevenSetsNoneAndStillOpensTheFile) {
    in_fresh_process([] {
        const auto a = fresh_folder("c");
        // Level and file are independent here: 11 sets both levels to NONE, yet the file is
        // created.
        fq::Slam::setLogLevel(11, a.string() + "/");
        expect_levels(fq::log::NONE);
        EXPECT_TRUE(std::filesystem::exists(a / "fqslam_log_verbose.txt"));
        fq::Slam::setLogLevel(2, "");
        std::filesystem::remove_all(a);
    });
}

TEST(SlamLogLevel, ZeroAndNegativeSetNoneAndOpenNothing) {
    in_fresh_process([] {
        const auto a = fresh_folder("d");
        // Zero ends at the same NONE as 11 does, but without creating a file.
        fq::Slam::setLogLevel(0, a.string() + "/");
        expect_levels(fq::log::NONE);
        fq::Slam::setLogLevel(-3, a.string() + "/");
        expect_levels(fq::log::NONE);
        EXPECT_FALSE(std::filesystem::exists(a / "fqslam_log_verbose.txt"));
        fq::Slam::setLogLevel(2, "");
        std::filesystem::remove_all(a);
    });
}

}  // namespace
