// Device poses fused with the IMU on the host, against the emulated HID face with the library's
// real fusion filter: the exact reports of start and stop, the refused fusion mode, the handlers,
// the fused poses along a synthetic trajectory on a lockstep clock (checked with Eigen's Umeyama
// alignment), the pose getters and their trace lines, and the SLAM object's mode 2.
#include "sdk/slam/edge_fusion_on_host_impl.h"

#include "sdk/slam/slam_impl.h"
#include "slam/impl/time/clock.h"
#include "slam_api/src/fusion_filter_impl.h"
#include "tests/filters/async_access.h"
#include "tests/sdk/device_fixture.h"
#include "tests/support/hid_reports.h"
#include "tests/support/imu_trajectory.h"
#include "tests/support/test_folder.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/include/hid_records.h"

#include <wq/time_server.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace wq::test {
namespace {

namespace rep = wq::test::reports;

Bytes full(Bytes bytes) {
    bytes.resize(63, 0);
    return bytes;
}

const Bytes kMode6Dof = full({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00});
// 6-DoF stream with rotation output 3.
const Bytes kSixDofStream3 = full({0x02, 0xA2, 0x33, 0x01, 0x03, 0x00});
const Bytes kTrackingOff = full({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01});
const Bytes kImuStream = full({0x02, 0xBD, 0xDF, 0x01});
// IMU fusion mode 4, no sync, offset and prediction 0 (firmware 1.3.3 and later).
const Bytes kFusionMode4 = full({0x02, 0xE4, 0x23, 0x04});
const Bytes kDeviceSlamReset = full({0x02, 0x1A, 0x96, 0x01});

Bytes poseReport(uint32_t time, uint8_t confidence) {
    rep::PoseDefault fields;
    fields.time = time;
    fields.translation = {16384, -8192, 4096};  // 1, -0.5, 0.25 m
    fields.rotation = {0, -16384, 0, 16384, 0, 0, 0, 0, 16384};  // 90° about z
    fields.confidence = confidence;
    return rep::poseDefault(fields);
}

Bytes imuReport(uint32_t deviceTime) {
    rep::ImuDefault fields;
    fields.t0 = deviceTime;
    fields.accel = {0.0f, 0.0f, 1.0f};
    return rep::imuDefault(fields);
}

struct Received {
    std::mutex mutex;
    std::vector<Pose> poses;
    std::vector<Pose> visual;
    void pose(const Pose& p) {
        std::lock_guard lock(mutex);
        poses.push_back(p);
    }
    void vision(const Pose& p) {
        std::lock_guard lock(mutex);
        visual.push_back(p);
    }
    std::size_t poseCount() {
        std::lock_guard lock(mutex);
        return poses.size();
    }
    std::size_t visualCount() {
        std::lock_guard lock(mutex);
        return visual.size();
    }
};

// A device pose report as the HID reader hands it over (times in microseconds).
std::shared_ptr<FqSlam::pose> deviceReport(std::int64_t hostUs, std::int64_t deviceUs, const Eigen::Matrix3d& R,
                                           const Eigen::Vector3d& t, uint8_t confidence) {
    auto report = std::make_shared<FqSlam::pose>();
    report->hostTimestamp = hostUs;
    report->edgeTimestamp = deviceUs;
    for (int i = 0; i < 3; ++i) report->translation[i] = t[i];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) report->rotation[3 * r + c] = R(r, c);
    report->confidence = confidence;
    return report;
}

Imu imuSample(double hostTime, const Eigen::Vector3d& gyro, const Eigen::Vector3d& accelG) {
    Imu imu;
    for (int i = 0; i < 3; ++i) {
        imu.gyro[i] = gyro[i];
        imu.accel[i] = accelG[i] * 9.80665;
    }
    imu.hostTimestamp = hostTime;
    return imu;
}

// The clocks of a filter driven in lockstep: the inputs' clock and the publication thread's steady
// clock both stand still until the driver moves them, and each move waits until the thread has
// published what falls due by then and sleeps again (or is idle without data). What the filter
// publishes is then the same on any machine load. Released, the thread's sleeps pass in real time.
class LockstepClock {
public:
    explicit LockstepClock(double start) : m_seconds(start) {}

    double now() {
        std::lock_guard lock(m_mutex);
        return m_seconds;
    }
    fq::FusionFilter::FusionFilterImpl::SteadyClock steady() {
        return {[this] {
                    std::lock_guard lock(m_mutex);
                    return ns(m_seconds);
                },
                [this](std::int64_t until) { sleepUntil(until); }};
    }
    // Moves both clocks to `seconds`, then waits for `filter`'s thread as above: false when the
    // thread has not gone back to sleep within 10 s of real time.
    bool advance(double seconds, w::AsyncFusionFilter& filter) {
        std::unique_lock lock(m_mutex);
        m_seconds = seconds;
        m_moved.notify_all();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The thread is idle (sleeping on the real clock) until the filter has data.
        while (!(m_sleeping && m_until > ns(m_seconds)) && w::AsyncFusionFilterAccess::ready(filter)) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            m_slept.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_moved.notify_all();
    }

private:
    static std::int64_t ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }
    void sleepUntil(std::int64_t until) {
        std::unique_lock lock(m_mutex);
        if (m_released) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
        m_sleeping = true;
        m_until = until;
        m_slept.notify_all();
        m_moved.wait(lock, [&] { return m_released || ns(m_seconds) >= until; });
        m_sleeping = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_moved, m_slept;
    double m_seconds;
    bool m_sleeping = false;
    std::int64_t m_until = 0;
    bool m_released = false;
};

// The back-end's filters on one lockstep clock, and the newest of them.
class Lockstep {
public:
    using Impl = fq::FusionFilter::FusionFilterImpl;

    LockstepClock clock{w::now()};

    EdgeFusionOnHostImpl::FilterMaker maker() {
        return [this](const std::string& serial) {
            auto impl = std::make_shared<Impl>(serial, fq::FusionFilter::Config{}, [this] { return clock.now(); },
                                               clock.steady());
            std::lock_guard lock(m_mutex);
            m_newest = impl;
            return std::make_shared<fq::FusionFilter>(impl);
        };
    }
    bool advance(double seconds) {
        std::shared_ptr<Impl> newest;
        {
            std::lock_guard lock(m_mutex);
            newest = m_newest;
        }
        return newest && clock.advance(seconds, newest->filter);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Impl> m_newest;
};

class EdgeFusion : public DeviceFixture {
protected:
    // The filter keeps its learnt IMU calibration in the working directory.
    InFolder inFolder;
    EmulatedUsbBus::DeviceId id = 0;
    std::shared_ptr<DeviceDriver> driver;
    std::unique_ptr<Lockstep> lockstep;
    std::unique_ptr<EdgeFusionOnHostImpl> backend;
    Received got;

    void TearDown() override {
        // A filter thread asleep on the lockstep clock wakes for its stop.
        if (lockstep) lockstep->clock.release();
        backend.reset();
        DeviceFixture::TearDown();
    }
    // Each test has its own serial: the time server aligns each device's clocks process-wide.
    // Lockstepped, the back-end's filters run on the lockstep clock, else on the library's.
    void bringUpEdge(DriverSpec spec = {}, bool lockstepped = true) {
        if (spec.serial == DriverSpec{}.serial) {
            spec.serial = std::string("SN-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        }
        spec.features = feature::edge | feature::stereo;
        driver = bringUp(spec, &id);
        if (lockstepped) lockstep = std::make_unique<Lockstep>();
        backend = std::make_unique<EdgeFusionOnHostImpl>(driver, lockstep ? lockstep->maker()
                                                                           : EdgeFusionOnHostImpl::FilterMaker{});
    }
    void registerAll() {
        backend->registerCallback([this](const Pose& p) { got.pose(p); });
        backend->registerVisualPoseCallback([this](const Pose& p) { got.vision(p); });
    }
    void feed(const std::vector<Bytes>& reports) {
        hid.inject(id, reports);
        ASSERT_TRUE(hid.waitReportsConsumed(id));
    }
    std::vector<Bytes> takeWrites() {
        std::vector<Bytes> w = hid.writes(id);
        hid.clearCalls(id);
        return w;
    }
};

// Start: tracking off twice (the stop of the full reset), IMU fusion mode 4 with the configuration
// that sets rotation output 3, tracking on, the device's SLAM reset and tracking on again.
const std::vector<Bytes> kStartWrites = {kTrackingOff, kImuStream, kTrackingOff, kImuStream, kFusionMode4,
                                         kTrackingOff, kImuStream, kMode6Dof,    kSixDofStream3,
                                         kDeviceSlamReset, kMode6Dof, kSixDofStream3};
// Stop: tracking off by the edge switch-off and once more at the end.
const std::vector<Bytes> kStopWrites = {kTrackingOff, kImuStream, kTrackingOff, kImuStream};

TEST_F(EdgeFusion, StartAndStopSendTheReportsAndRegisterBothHandlers) {
    bringUpEdge();
    // Keeps the HID reader reading after the back-end's handlers are gone.
    const int keeper = driver->edge()->registerPoseCallback([](const std::shared_ptr<FqSlam::pose>&) {});
    registerAll();
    ASSERT_TRUE(backend->start());
    EXPECT_EQ(takeWrites(), kStartWrites);
    EXPECT_EQ(logs->count(spdlog::level::trace, "Register IMU callback #0."), 1);

    // A device pose reaches the visual-pose registry; IMU samples reach the filter, which has
    // aligned no world yet: nothing is published at the IMU rate.
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 100), imuReport(1001000)}));
    EXPECT_EQ(got.visualCount(), 1u);
    EXPECT_EQ(got.poseCount(), 0u);
    const std::size_t fusedBeforeStop = got.poseCount();

    EXPECT_TRUE(backend->stop());
    EXPECT_EQ(takeWrites(), kStopWrites);
    logs->clear();
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(2000000, 100), imuReport(2001000)}));
    EXPECT_EQ(got.visualCount(), 1u);
    EXPECT_EQ(got.poseCount(), fusedBeforeStop);
    // A second stop finds nothing left to remove and switches tracking off again.
    EXPECT_TRUE(backend->stop());
    EXPECT_EQ(takeWrites(), kStopWrites);
    EXPECT_TRUE(driver->edge()->unregisterPoseCallback(keeper));
}

TEST_F(EdgeFusion, DestroyingAStartedBackendRemovesItsHandlers) {
    bringUpEdge();
    const int keeper = driver->edge()->registerPoseCallback([](const std::shared_ptr<FqSlam::pose>&) {});
    registerAll();
    ASSERT_TRUE(backend->start());
    takeWrites();
    backend.reset();
    EXPECT_EQ(takeWrites(), kStopWrites);
    // The IMU registration is gone (a second removal fails) and reports reach no freed handler.
    EXPECT_FALSE(driver->deviceImpl()->imuSensor()->unregisterCallback(0));
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 100), imuReport(1001000)}));
    EXPECT_EQ(got.visualCount(), 0u);
    EXPECT_TRUE(driver->edge()->unregisterPoseCallback(keeper));
}

TEST_F(EdgeFusion, RefusedStartRegistersNothing) {
    struct Case {
        const char* name;
        bool edgeChannel;
        Bytes refused;  // command prefix the device refuses, empty for none
        spdlog::level::level_enum level;
        const char* line;
    };
    const Case cases[] = {
        {"no edge channel", false, {}, spdlog::level::warn, "Cannot enable 'edge vslam and imu' mode."},
        {"fusion mode 4 refused", true, {0xE4, 0x23}, spdlog::level::warn, "Cannot enable 'edge vslam and imu' mode."},
        {"tracking refused", true, {0x19, 0x95}, spdlog::level::err,
         "Cannot enable HID edge mode needed for 'EdgeFusionOnHost' mode."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSpec spec;
        spec.serial = "SN-REFUSED-" + std::to_string(n++);
        spec.edge = c.edgeChannel;
        bringUpEdge(spec);
        if (!c.refused.empty()) hid.fail(id, c.refused, HidFault::WriteFails);
        const int keeper = driver->hid()->registerPoseCallback([](const std::shared_ptr<FqSlam::pose>&) {});
        logs->clear();
        registerAll();
        EXPECT_FALSE(backend->start());
        EXPECT_EQ(logs->count(c.level, c.line), 1);
        EXPECT_EQ(logs->count(spdlog::level::trace, "Register IMU callback #0."), 0);
        const std::vector<Bytes> w = takeWrites();
        // The device's SLAM reset still runs when there is a channel to send it on.
        EXPECT_EQ(std::count(w.begin(), w.end(), kDeviceSlamReset), c.edgeChannel ? 1 : 0);
        ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 100), imuReport(1001000)}));
        EXPECT_EQ(got.visualCount(), 0u);
        EXPECT_TRUE(driver->hid()->unregisterPoseCallback(keeper));
        backend.reset();
    }
}

// Drives a back-end as the device would, on the lockstep clock or else in real time on the
// library's clock: IMU samples at 1 kHz and device poses at 30 Hz of a body at rest at the
// trajectory's start for `rest` seconds (the filter's gravity alignment), then moving along the
// trajectory.
class Drive {
public:
    static constexpr double kLatency = 0.010;

    Drive(EdgeFusionOnHostImpl& backend, double rest, Lockstep* lockstep)
        : m_backend(backend), m_rest(rest), m_lockstep(lockstep),
          m_t0((lockstep ? lockstep->clock.now() : w::now()) + 0.01) {}

    struct Step {
        double imuTime;
        std::size_t emitted;  // fused poses the sample produced
    };

    // Runs from `from` to `to` seconds of the drive; every pose with confidence byte `confidence`.
    std::vector<Step> run(double from, double to, const std::function<std::size_t()>& emittedSoFar,
                          uint8_t confidence = 90) {
        std::vector<Step> steps;
        const int first = static_cast<int>(std::lround(from * 1000)), last = static_cast<int>(std::lround(to * 1000));
        for (int k = first; k < last; ++k) {
            const double t = k * 1e-3;
            const double host = m_t0 + t;
            if (m_lockstep) {
                if (!m_lockstep->advance(host)) {
                    ADD_FAILURE() << "the filter's thread did not publish at " << t << " s";
                    return steps;
                }
            } else {
                while (w::now() < host) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const std::size_t before = emittedSoFar();
            m_backend.onImu(imuSample(host, gyro(t), force(t)));
            steps.push_back({host, emittedSoFar() - before});
            // The device's pose of 10 ms ago, received now.
            if (k % 33 == 0 && k >= 10) {
                const double seen = t - kLatency;
                m_backend.onEdgePose(deviceReport(static_cast<std::int64_t>((m_t0 + seen) * 1e6),
                                                  1000000 + static_cast<std::int64_t>(k - 10) * 1000, rotation(seen),
                                                  position(seen), confidence));
            }
        }
        return steps;
    }

    double hostTime(double t) const { return m_t0 + t; }
    double driveTime(double host) const { return host - m_t0; }
    double motion(double t) const { return std::max(0.0, t - m_rest); }
    Eigen::Matrix3d rotation(double t) const { return m_trajectory.rotation(motion(t)); }
    Eigen::Vector3d position(double t) const { return m_trajectory.position(motion(t)); }
    Eigen::Vector3d gyro(double t) const { return t < m_rest ? Eigen::Vector3d::Zero() : m_trajectory.gyro(motion(t)); }
    Eigen::Vector3d force(double t) const {
        return t < m_rest ? Eigen::Vector3d(-rotation(t).transpose() * ImuTrajectory::gravity() /
                                            ImuTrajectory::gravity().norm())
                          : m_trajectory.specific_force(motion(t));
    }

private:
    EdgeFusionOnHostImpl& m_backend;
    ImuTrajectory m_trajectory;
    double m_rest;
    Lockstep* m_lockstep;
    double m_t0;
};

TEST_F(EdgeFusion, FusedPosesFollowTheDevicePosesAtTheImuRate) {
    // The step from rest into the trajectory's speed is no motion a body makes: the filter
    // follows it within a second, after which the fused poses are compared.
    const double kSettled = 2.5;
    bringUpEdge();
    registerAll();
    ASSERT_TRUE(backend->start());
    Pose last;
    EXPECT_FALSE(backend->getLastVSlamPose(last)) << "no device pose yet";
    const auto emitted = [this] { return got.poseCount(); };
    Drive drive(*backend, 1.5, lockstep.get());
    // At rest, then moving without and with a prediction interval.
    const std::vector<Drive::Step> first = drive.run(0.0, 2.5, emitted);
    ASSERT_TRUE(backend->setPrediction(0.02f));
    const std::vector<Drive::Step> second = drive.run(2.5, 4.0, emitted);

    // Before the first accepted pose the filter answers its null state; after the alignment it
    // has no estimate until its first publication (each such lookup traced with code 2 and the
    // time); from then on every sample yields one pose.
    std::vector<Drive::Step> steps = first;
    steps.insert(steps.end(), second.begin(), second.end());
    const auto lastMiss = std::find_if(steps.rbegin(), steps.rend(), [](const Drive::Step& s) { return s.emitted != 1; });
    ASSERT_NE(lastMiss, steps.rend()) << "the alignment restarts the filter";
    EXPECT_LT(drive.driveTime(lastMiss->imuTime), 0.5) << "aligned early in the rest";
    const auto answered = lastMiss.base();
    std::vector<std::string> missed;
    for (auto s = steps.begin(); s != answered; ++s) {
        if (s->emitted == 0) missed.push_back(fmt::format("Invalide Pose At: 2 {:.6f}", s->imuTime));
    }
    EXPECT_FALSE(missed.empty());
    std::vector<std::string> traced;
    for (const auto& line : logs->lines()) {
        if (line.text.rfind("Invalide Pose At", 0) == 0) traced.push_back(line.text);
    }
    EXPECT_EQ(traced, missed);
    const std::size_t before = static_cast<std::size_t>(
        std::count_if(steps.begin(), answered, [](const Drive::Step& s) { return s.emitted == 1; }));

    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.poses.size(), before + static_cast<std::size_t>(steps.end() - answered));
    got.poses.erase(got.poses.begin(), got.poses.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<Eigen::Vector3d> device, fused;
    for (std::size_t i = 0; i < got.poses.size(); ++i) {
        const Pose& p = got.poses[i];
        const Drive::Step& s = *(answered + static_cast<std::ptrdiff_t>(i));
        const double prediction = s.imuTime >= drive.hostTime(2.5) ? 0.02 : 0.0;
        ASSERT_NEAR(p.hostTimestamp, s.imuTime + prediction, 1.5e-6) << i;
        // The quaternion of the pose's rotation, up to sign.
        Eigen::Matrix3d R;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R(r, c) = p.rotation[3 * r + c];
        const Eigen::Quaterniond q(R);
        const double dot = q.x() * p.quaternion[0] + q.y() * p.quaternion[1] + q.z() * p.quaternion[2] +
                           q.w() * p.quaternion[3];
        ASSERT_NEAR(std::abs(dot), 1.0, 1e-9) << i;
        const double t = drive.driveTime(p.hostTimestamp);
        if (t > kSettled) {
            device.push_back(drive.position(t));
            fused.emplace_back(p.translation[0], p.translation[1], p.translation[2]);
        }
    }
    ASSERT_GE(device.size(), 1400u);
    Eigen::Matrix3Xd src(3, static_cast<Eigen::Index>(device.size())), dst(3, src.cols());
    for (Eigen::Index i = 0; i < src.cols(); ++i) {
        src.col(i) = device[static_cast<std::size_t>(i)];
        dst.col(i) = fused[static_cast<std::size_t>(i)];
    }
    const Eigen::Matrix4d T = Eigen::umeyama(src, dst, false);
    const Eigen::Matrix3Xd moved = (T.topLeftCorner<3, 3>() * src).colwise() + T.topRightCorner<3, 1>();
    const double rms = std::sqrt((moved - dst).colwise().squaredNorm().mean());
    std::printf("fused against device poses: RMS %.4f m over %ld poses\n", rms, static_cast<long>(src.cols()));
    // On the lockstep clock the figure is the same on every run (1.8 mm); without the speed in
    // the prediction it is 2.4 mm.
    EXPECT_LT(rms, 0.002);

    // The newest device pose as converted, with its confidence.
    ASSERT_TRUE(backend->getLastVSlamPose(last));
    EXPECT_EQ(last.confidence, 0.9);
    EXPECT_EQ(last.edgeTimestampUs, 1000000 + (3993 - 10) * 1000);
    // After the stop the filter still answers from its last state.
    EXPECT_TRUE(backend->stop());
    Pose after;
    EXPECT_TRUE(backend->getPose(after, 0.0));
    EXPECT_TRUE(backend->getPoseAt(after, drive.hostTime(3.99)));
}

TEST_F(EdgeFusion, WithoutPoseCallbackSamplesFeedTheFilterAndLowConfidenceIsTraced) {
    bringUpEdge();
    backend->registerVisualPoseCallback([this](const Pose& p) { got.vision(p); });
    ASSERT_TRUE(backend->start());
    logs->clear();
    Drive drive(*backend, 10.0, lockstep.get());
    const auto none = [] { return std::size_t{0}; };
    drive.run(0.0, 0.25, none, 20);
    drive.run(0.25, 0.5, none, 25);
    EXPECT_EQ(got.poseCount(), 0u);
    EXPECT_EQ(logs->countPrefix("Invalide Pose At"), 0) << "no lookup per sample";
    // Device poses of confidence 20 are traced with the pose's time and still fused: the filter aligned.
    std::vector<std::string> almostLost;
    for (const auto& line : logs->lines()) {
        if (line.text.rfind("fusion filter vslam pose almost lost : ", 0) == 0) {
            EXPECT_EQ(line.level, spdlog::level::trace);
            almostLost.push_back(line.text);
        }
    }
    ASSERT_EQ(got.visualCount(), 15u);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(got.visual[i].confidence, 0.2);
        expected.push_back(fmt::format("fusion filter vslam pose almost lost : 20 {:.3f}", got.visual[i].hostTimestamp));
    }
    EXPECT_EQ(almostLost, expected) << "the poses of the first quarter second, not those of 25";
    Pose pose;
    EXPECT_TRUE(backend->getPose(pose, 0.0));
    EXPECT_TRUE(backend->getPoseAt(pose, drive.hostTime(0.49)));
}

TEST_F(EdgeFusion, GettersAnswerFromTheFilterState) {
    bringUpEdge();
    logs->clear();
    // A filter that has aligned no world yet has no pose to give.
    Pose pose;
    EXPECT_FALSE(backend->getPoseAt(pose, w::now()));
    EXPECT_FALSE(backend->getPose(pose, 0.0));
    EXPECT_FALSE(backend->getLastVSlamPose(pose));
    EXPECT_TRUE(logs->contains(spdlog::level::info,
                               "virtual bool wq::EdgeFusionOnHostImpl::getLastVSlamPose(wq::Pose&)"));
    EXPECT_TRUE(takeWrites().empty()) << "nothing sent by the constructor and the getters";

    // Fed, it answers its estimate and keeps the newest device pose.
    Drive drive(*backend, 10.0, lockstep.get());
    drive.run(0.0, 0.5, [] { return std::size_t{0}; });
    ASSERT_TRUE(backend->getPoseAt(pose, drive.hostTime(0.49)));
    EXPECT_EQ(pose.confidence, 0.9);
    EXPECT_NEAR(pose.hostTimestamp, drive.hostTime(0.49), 1.5e-6);
    // Its device time is the "imu" sensor's clock at that host time.
    EXPECT_EQ(pose.edgeTimestampUs, getTimeServer()->getDeviceTime(driver->serialNumber(), "imu",
                                                                   static_cast<std::int64_t>(pose.hostTimestamp * 1e6)));
    EXPECT_NEAR(static_cast<double>(pose.edgeTimestampUs), 1e6 + 0.49e6, 5000) << "the device clock of the poses";
    ASSERT_TRUE(backend->getLastVSlamPose(pose));
    EXPECT_EQ(pose.edgeTimestampUs, 1000000 + (495 - 10) * 1000);
}

TEST_F(EdgeFusion, SlamObjectModeTwoRunsTheFusedBackend) {
    bringUpEdge();
    backend.reset();
    detail::setSlamBackendFactory(nullptr);
    const auto slam = std::dynamic_pointer_cast<SlamImpl>(driver->deviceImpl()->slam3());
    ASSERT_TRUE(slam);
    ASSERT_TRUE(slam->start(Slam::EdgeFusionOnHost));
    auto* fused = dynamic_cast<EdgeFusionOnHostImpl*>(slam->backend());
    ASSERT_NE(fused, nullptr);
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "Start EdgeFusionOnHost SLAM " + driver->serialNumber() + "."));
    Drive drive(*fused, 10.0, nullptr);  // the SLAM object's own back-end: real time
    drive.run(0.0, 0.5, [] { return std::size_t{0}; });
    Pose pose;
    ASSERT_TRUE(slam->getPose(pose, 0.0));
    EXPECT_EQ(pose.confidence, 0.9) << "the fused estimate, not the null state";
    EXPECT_FALSE(slam->stop());
}

TEST_F(EdgeFusion, ThreadsFeedWhileApplicationsQuery) {
    bringUpEdge({}, false);
    registerAll();
    ASSERT_TRUE(backend->start());
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    const double t0 = w::now();
    threads.emplace_back([&] {  // device poses, as the HID reader delivers them
        for (int k = 0; !done; ++k) {
            backend->onEdgePose(deviceReport(static_cast<std::int64_t>(w::now() * 1e6), 1000000 + k * 33000,
                                             Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 0), 90));
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    threads.emplace_back([&] {  // IMU samples at rest
        while (!done) {
            backend->onImu(imuSample(w::now(), Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int a = 0; a < 2; ++a) {
        threads.emplace_back([&] {
            while (!done) {
                Pose pose;
                if (backend->getPose(pose, 0.01)) ++answers;
                if (backend->getLastVSlamPose(pose)) {
                    EXPECT_EQ(pose.confidence, 0.9);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    while (w::now() - t0 < 0.4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(answers, 0);
}

}  // namespace
}  // namespace wq::test
