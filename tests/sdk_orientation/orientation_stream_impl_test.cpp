// The orientation stream on an emulated device: samples in, records out (units, rate floor, times),
// queries, start and stop with the IMU report switch shared with the IMU and event streams, the
// calibration file's name, re-entry from a callback, and queries racing with the sample flow.
#include "sdk/sensors/orientation_stream_impl.h"

#include "sdk/sensors/imu3dof/services.h"
#include "sdk/slam/slam_impl.h"
#include "tests/sdk_orientation/orientation_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/scripted_slam_backend.h"
#include "tests/support/test_folder.h"

#include <wq/sdk.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;
constexpr std::int64_t kNoDeviceTime = std::numeric_limits<std::int64_t>::min();

struct Records {
    std::mutex mutex;
    std::vector<Orientation> list;
    void add(const Orientation& o) {
        std::lock_guard lock(mutex);
        list.push_back(o);
    }
    std::vector<Orientation> get() {
        std::lock_guard lock(mutex);
        return list;
    }
};

Eigen::Matrix3d rotationOf(const Orientation& o) {
    Eigen::Matrix3d R;
    for (int i = 0; i < 9; ++i) R(i / 3, i % 3) = o.rotation()[static_cast<std::size_t>(i)];
    return R;
}

class OrientationStream : public OrientationFixture {
protected:
    void SetUp() override {
        OrientationFixture::SetUp();
        m_slamStartMode = SLAM_START_DEFAULT;
    }
    void TearDown() override {
        m_slamStartMode = SLAM_START_DEFAULT;
        OrientationFixture::TearDown();
    }
    InFolder here;  // the filters' calibration files
    uint32_t deviceTime = 1000000;
    // Samples 5 ms apart in both clocks.
    void feedSample(DeviceSample s) {
        s.time_us = deviceTime;
        deviceTime += 5000;
        feed(imuReport(s));
    }
};

// Each sample reaches the callbacks as one record with the filter's rotation, the sample's host and
// device times and its rate (below 0.01 rad/s as 0); queries answer the same state with no device
// time, and nothing once stopped.
TEST_F(OrientationStream, SamplesBecomeRecordsAndQueries) {
    bringUpDevice();
    const auto stream = orientation();
    Records got;
    const int cb = stream->registerCallback([&](const Orientation& o) { got.add(o); });
    EXPECT_TRUE(logs->contains(Level::trace, "3dof IMU only callback #0 is registered."));
    Orientation none;
    EXPECT_FALSE(stream->getAt(none, 0.0));  // before the first start
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->running());

    // A device tilted 30° about its z axis, turning slowly about the others.
    const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.5236, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d gravity_g = tilt.transpose() * Eigen::Vector3d(0, -1, 0);
    for (int k = 0; k < 20; ++k) feedSample({0, gravity_g, Eigen::Vector3d(0.009, -0.011, 0.2), 298.15f, {}});

    const auto records = got.get();
    ASSERT_EQ(records.size(), 20u);
    const Orientation& first = records.front();
    // The first record is level with the measured gravity: the world's down is the body's.
    EXPECT_LT((rotationOf(first).row(1).transpose() + gravity_g.normalized()).norm(), 1e-6);
    EXPECT_EQ(first.edgeTimestampUs, 1000000);
    EXPECT_EQ(first.angularVelocity()[0], 0.0);  // 0.009 rad/s: below the floor
    EXPECT_NEAR(first.angularVelocity()[1], -0.011, 1e-7);
    EXPECT_NEAR(first.angularVelocity()[2], 0.2, 1e-7);
    EXPECT_EQ(first.angularAcceleration(), (std::array<double, 3>{0, 0, 0}));
    EXPECT_TRUE(std::isfinite(first.hostTimestamp));
    for (std::size_t k = 1; k < records.size(); ++k) {
        EXPECT_NEAR(records[k].hostTimestamp - records[k - 1].hostTimestamp, 0.005, 1e-6);
        EXPECT_EQ(records[k].edgeTimestampUs - records[k - 1].edgeTimestampUs, 5000);
    }

    const Orientation& last = records.back();
    Orientation at;
    ASSERT_TRUE(stream->getAt(at, last.hostTimestamp));
    EXPECT_EQ(at.rotation(), last.rotation());
    EXPECT_EQ(at.hostTimestamp, last.hostTimestamp);
    EXPECT_EQ(at.edgeTimestampUs, kNoDeviceTime);
    // get() asks for now plus the prediction, on the samples' clock: here 5 ms after the last.
    Orientation now;
    ASSERT_TRUE(stream->get(now, 0.0));
    EXPECT_NEAR(now.hostTimestamp, last.hostTimestamp + 0.005, 1e-6);

    EXPECT_TRUE(stream->unregisterCallback(cb));
    EXPECT_FALSE(stream->unregisterCallback(cb));
    EXPECT_TRUE(logs->contains(Level::trace, "3dof IMU only callback #0 is unregistered (false)."));
    // No callback: still filtered, no record.
    feedSample({0, gravity_g, Eigen::Vector3d::Zero(), 298.15f, {}});
    EXPECT_EQ(got.get().size(), 20u);
    Orientation latest;
    EXPECT_TRUE(stream->getAt(latest, last.hostTimestamp + 0.005));
    EXPECT_EQ(latest.hostTimestamp, last.hostTimestamp + 0.005);

    EXPECT_TRUE(stream->stop());
    EXPECT_FALSE(stream->running());
    EXPECT_FALSE(stream->getAt(at, last.hostTimestamp));
    EXPECT_FALSE(stream->get(at, 0.0));
    for (const char* line : {"Start 3dof stream.", "Stop 3dof stream"}) EXPECT_TRUE(logs->contains(Level::debug, line));
}

// Which of the three consumers switches the IMU reports on and which one's stop switches them off:
// each subset started in one order and stopped in one order. The IMU stream alone does not count
// the event stream as a consumer when it starts, so it sends its own mode command after one.
TEST_F(OrientationStream, SharedImuReportSwitch) {
    enum Consumer { Orientation, Events, Imu };
    for (int subset = 1; subset < 8; ++subset) {
        for (const bool reverseStop : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "subset " << subset << (reverseStop ? " stopped in reverse" : ""));
            bringUpDevice();
            const auto start = [&](int c) {
                return c == Orientation ? orientation()->start() : c == Events ? events()->start() : imu()->start();
            };
            const auto stop = [&](int c) {
                return c == Orientation ? orientation()->stop() : c == Events ? events()->stop() : imu()->stop();
            };
            std::vector<int> members;
            for (int c : {Orientation, Events, Imu}) {
                if (subset & (1 << c)) members.push_back(c);
            }
            bool someoneCounts = false;  // a consumer that the IMU stream's running() sees
            for (int c : members) {
                hid.clearCalls(id);
                ASSERT_TRUE(start(c));
                const bool sends = c == Imu ? !orientation()->running() : !someoneCounts;
                EXPECT_EQ(modeCommands(), sends ? 1 : 0) << "start of " << c;
                someoneCounts = someoneCounts || c != Events;
            }
            if (reverseStop) std::reverse(members.begin(), members.end());
            for (std::size_t i = 0; i < members.size(); ++i) {
                hid.clearCalls(id);
                EXPECT_TRUE(stop(members[i]));
                EXPECT_EQ(imuOffReports(), i + 1 == members.size() ? 1 : 0) << "stop of " << members[i];
                EXPECT_EQ(modeCommands(), 0);
            }
            EXPECT_FALSE(imu()->running());
            driver->dispose();
            drivers.clear();
        }
    }
}

// A callback may query the stream from inside: the record is delivered outside the filter lock.
TEST_F(OrientationStream, CallbackMayQueryTheStream) {
    bringUpDevice();
    const auto stream = orientation();
    std::atomic<int> answered{0};
    stream->registerCallback([&](const wq::Orientation& o) {
        wq::Orientation again;
        if (stream->getAt(again, o.hostTimestamp) && again.rotation() == o.rotation()) ++answered;
    });
    ASSERT_TRUE(stream->start());
    for (int k = 0; k < 3; ++k) feedSample({});
    EXPECT_EQ(answered.load(), 3);
}

// start() builds a fresh filter (which reads the calibration file again) only after stop(); a
// second start keeps the running one. The file is named after the device's serial, made plain.
TEST_F(OrientationStream, RestartsAndTheCalibrationFile) {
    DriverSpec spec;
    spec.serial = "../x";
    bringUpDevice(identityCalibration(), spec);
    EXPECT_TRUE(logs->contains(Level::warn, "Device serial \"../x\" is not a plain file name: its dynamic IMU "
                                            "calibration is kept as \".._x.wqcd\""));
    const auto stream = orientation();
    Records got;
    stream->registerCallback([&](const wq::Orientation& o) { got.add(o); });
    ASSERT_TRUE(stream->start());
    // At rest for 2.6 s with a small gyro offset, then a turn: the stable period's end writes.
    for (int k = 0; k < 520; ++k) feedSample({0, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d(0, 0.02, 0), 298.15f, {}});
    feedSample({0, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d(0.5, 0, 0), 298.15f, {}});
    ASSERT_TRUE(fs::exists(".._x.wqcd"));
    EXPECT_FALSE(fs::exists(fs::path("..") / "x.wqcd"));

    const auto before = got.get().size();
    ASSERT_TRUE(stream->start());  // running: the same filter goes on
    feedSample({});
    Orientation o;
    ASSERT_TRUE(stream->getAt(o, got.get()[before - 1].hostTimestamp));  // the history before it is kept
    EXPECT_EQ(o.hostTimestamp, got.get()[before - 1].hostTimestamp);
    EXPECT_EQ(got.get().size(), before + 1);

    ASSERT_TRUE(stream->stop());
    fs::remove(".._x.wqcd");
    ASSERT_TRUE(stream->start());  // a fresh filter: no history
    EXPECT_FALSE(stream->getAt(o, got.get().back().hostTimestamp));
    feedSample({});
    EXPECT_TRUE(stream->getAt(o, got.get().back().hostTimestamp));
    EXPECT_EQ(got.get().size(), before + 2);
}

// At rest the filter takes 1 g whether the IMU stream holds a calibration or not: 2.6 s still and a
// turn end a stable period, which only an acceleration of about 1 g opens, and that writes the file.
TEST_F(OrientationStream, AtRestTheFilterSeesOneGWithAndWithoutACalibration) {
    for (const bool calibrated : {true, false}) {
        SCOPED_TRACE(calibrated ? "calibrated" : "uncalibrated");
        DriverSpec spec;
        spec.serial = calibrated ? "with-cal" : "without-cal";
        if (calibrated) {
            bringUpDevice(identityCalibration(), spec);
        } else {
            bringUpUncalibratedDevice(spec);
        }
        const auto stream = orientation();
        ASSERT_TRUE(stream->start());
        for (int k = 0; k < 520; ++k) feedSample({0, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d(0, 0.02, 0), 298.15f, {}});
        feedSample({0, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d(0.5, 0, 0), 298.15f, {}});
        EXPECT_TRUE(fs::exists(spec.serial + ".wqcd"));
        ASSERT_TRUE(stream->stop());
    }
}

// Modes 1 and 2 take the SLAM poses, which this SDK does not offer: no start, no answers, and an
// error line rather than an orientation.
// Start modes 1 and 2: the rotation and times of the SLAM poses, from the vision-only back-end (1)
// or from the device's SLAM object (2), both started in mode 1 by the stream.
TEST_F(OrientationStream, SlamModesGiveTheRotationOfTheSlamPoses) {
    DriverSpec spec;
    spec.features = feature::edge | feature::stereo;
    bringUpDevice(identityCalibration(), spec);
    const auto stream = orientation();
    const auto slam = std::dynamic_pointer_cast<SlamImpl>(driver->deviceImpl()->slam());
    ASSERT_TRUE(slam);
    const auto poseAt = [](double t) {
        const Eigen::Matrix3d R = Eigen::AngleAxisd(0.1 * t, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
        std::array<double, 9> rotation{};
        for (int i = 0; i < 9; ++i) rotation[static_cast<std::size_t>(i)] = R(i / 3, i % 3);
        return Pose({t, 0, 0}, rotation, t, static_cast<std::int64_t>(t * 1e6) + 3, 0.9);
    };
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        m_slamStartMode = static_cast<SlamStartMode>(mode);
        ScopedScriptedSlam scripted;
        auto visionScript = std::make_shared<SlamScript>();
        auto visionOnly = std::make_shared<ScriptedSlamBackend>(driver, visionScript, 9);
        setVisionOnlyBackend(*driver->deviceImpl(), mode == 1 ? visionOnly : nullptr);
        SlamScript& script = mode == 1 ? *visionScript : scripted.script();

        Records got;
        const int id = stream->registerCallback([&](const Orientation& o) { got.add(o); });
        ASSERT_TRUE(stream->start());
        EXPECT_TRUE(stream->running());
        EXPECT_TRUE(slam->running());
        EXPECT_EQ(slam->storedMode(), Slam::Mixed);
        if (mode == 1) {
            EXPECT_EQ(visionScript->takeCalls(), (std::vector<std::string>{"9:start"}));
        }

        ScriptedSlamBackend& source = mode == 1 ? *visionOnly : *ScopedScriptedSlam::of(*slam);
        source.emitPose(poseAt(2.0));
        const auto records = got.get();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(rotationOf(records[0]).isApprox(rotationOf(Orientation(poseAt(2.0).rotation, 0, 0)), 1e-15));
        EXPECT_EQ(records[0].hostTimestamp, 2.0);
        EXPECT_EQ(records[0].edgeTimestampUs, 2000003);
        EXPECT_EQ(records[0].angularVelocity(), (std::array<double, 3>{0, 0, 0}));

        // Queries: the SLAM pose when there is one; without one the record stays as it was.
        double asked = 0;
        script.poseAt = [&](double t) -> std::optional<Pose> {
            asked = t;
            return poseAt(t);
        };
        script.pose = [&](double prediction) -> std::optional<Pose> {
            asked = prediction;
            return poseAt(5.0);
        };
        Orientation o;
        ASSERT_TRUE(stream->getAt(o, 3.5));
        EXPECT_EQ(asked, 3.5);
        EXPECT_EQ(o.hostTimestamp, 3.5);
        EXPECT_EQ(o.edgeTimestampUs, 3500003);
        EXPECT_TRUE(rotationOf(o).isApprox(rotationOf(Orientation(poseAt(3.5).rotation, 0, 0)), 1e-15));
        ASSERT_TRUE(stream->get(o, 0.02));
        EXPECT_EQ(asked, 0.02);
        EXPECT_EQ(o.hostTimestamp, 5.0);
        script.poseAt = nullptr;
        script.pose = nullptr;
        Orientation untouched;
        untouched.hostTimestamp = 7;
        EXPECT_FALSE(stream->getAt(untouched, 3.5));
        EXPECT_FALSE(stream->get(untouched, 0.0));
        EXPECT_EQ(untouched.hostTimestamp, 7);

        // After stop the pose handler is gone.
        EXPECT_TRUE(stream->stop());
        EXPECT_FALSE(stream->running());
        source.emitPose(poseAt(4.0));
        EXPECT_EQ(got.get().size(), 1u);
        EXPECT_TRUE(stream->unregisterCallback(id));
        EXPECT_FALSE(slam->stop());
        setVisionOnlyBackend(*driver->deviceImpl(), nullptr);
    }
}

// A stream without a device has no SLAM to ask in modes 1 and 2.
TEST_F(OrientationStream, SlamModesWithoutDriverDeliverNothing) {
    const auto stream = std::make_shared<OrientationStreamImpl>(std::string("SN-NO-DRIVER"));
    for (const int mode : {1, 2}) {
        m_slamStartMode = static_cast<SlamStartMode>(mode);
        Orientation o;
        o.hostTimestamp = 7;
        EXPECT_TRUE(stream->start());
        EXPECT_FALSE(stream->getAt(o, 1.0));
        EXPECT_FALSE(stream->get(o, 0.0));
        EXPECT_EQ(o.hostTimestamp, 7);
        EXPECT_TRUE(stream->stop());
    }
}

// A stream without driver takes the virtual device's IMU samples.
TEST_F(OrientationStream, WithoutDriverFollowsTheVirtualDevice) {
    const auto device = getVirtualDevice();
    ASSERT_TRUE(device);
    const auto stream = std::make_shared<OrientationStreamImpl>(std::string("SN-VIRTUAL"));
    EXPECT_TRUE(logs->contains(Level::trace, "create OrientationStreamImpl SN-VIRTUAL virtual"));
    Records got;
    stream->registerCallback([&](const wq::Orientation& o) { got.add(o); });
    ASSERT_TRUE(stream->start());
    Imu sample;
    sample.accel = {0, -9.80665, 0};
    sample.temperature = 298.15;
    for (int k = 0; k < 3; ++k) {
        sample.hostTimestamp = 50 + 0.005 * k;
        sample.edgeTimestampUs = 7 + k;
        std::dynamic_pointer_cast<DeviceEx>(device)->pushImu(sample, false, false);
    }
    ASSERT_EQ(got.get().size(), 3u);
    EXPECT_EQ(got.get()[2].hostTimestamp, 50.01);
    EXPECT_EQ(got.get()[2].edgeTimestampUs, 9);
    // A sample without host time (the clocks not aligned yet) or with a NaN is dropped: no record.
    sample.hostTimestamp = std::numeric_limits<double>::infinity();
    std::dynamic_pointer_cast<DeviceEx>(device)->pushImu(sample, false, false);
    sample.hostTimestamp = 50.015;
    sample.gyro[1] = std::nan("");
    std::dynamic_pointer_cast<DeviceEx>(device)->pushImu(sample, false, false);
    EXPECT_EQ(got.get().size(), 3u);
    EXPECT_TRUE(stream->stop());
}

// start, stop and queries from two threads while the reader thread delivers samples.
TEST_F(OrientationStream, ControlAndQueriesRaceWithSamples) {
    bringUpDevice();
    const auto stream = orientation();
    std::atomic<int> records{0};
    stream->registerCallback([&](const wq::Orientation&) { ++records; });
    ASSERT_TRUE(stream->start());
    std::atomic<bool> done{false};
    std::atomic<double> lastTime{0.0};
    stream->registerCallback([&](const wq::Orientation& o) { lastTime = o.hostTimestamp; });
    std::thread control([&] {
        for (int k = 0; !done; ++k) {
            if (k % 2 == 0) {
                stream->stop();
            } else {
                stream->start();
            }
            std::this_thread::yield();
        }
    });
    std::thread queries([&] {
        Orientation o;
        while (!done) {
            stream->getAt(o, lastTime.load());
            stream->get(o, 0.01);
        }
    });
    for (int k = 0; k < 300; ++k) feedSample({});
    done = true;
    control.join();
    queries.join();
    ASSERT_TRUE(stream->start());
    const int before = records.load();
    feedSample({});
    EXPECT_EQ(records.load(), before + 1);
}

}  // namespace
}  // namespace wq::test
