// The controller tracker fed the way an application feeds it: the controller's IMU samples sent
// by the emulated device as controller reports 01 AF 71 and delivered by the SDK's controller IMU
// stream on the HID reader thread, decoded by the application's callback into the public IMU
// record; the headset's rendered frames handed over as public image sets; the reported poses and
// the answers between frames against the truth.
#include "fq/led_controller.h"

#include "slam_api/src/api_conversions.h"
#include "slam_api/src/led_controller_private.h"
#include "slam/controller/controller_private.h"
#include "tests/sdk_accessories/accessory_fixture.h"
#include "tests/support/circling_scene.h"
#include "tests/support/hid_reports.h"

#include <wq/imu_sensor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace wq::test {
namespace led_controller_handle_imu_test {

// The test's own layout of the 60 payload bytes (the firmware's is not known here): time (host
// seconds), gyro x, y, z (rad/s) and specific force x, y, z (g) as little-endian 32-bit floats,
// then the controller identifier in byte 28; the rest is zero.
struct ControllerSample {
    int id = 0;
    ImuSample sample;
};

void putFloat(std::array<uint8_t, 60>& bytes, std::size_t at, double value) {
    const auto word = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(word >> (8 * b));
}

float getFloat(const std::array<uint8_t, 60>& bytes, std::size_t at) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) word |= std::uint32_t(bytes[at + b]) << (8 * b);
    return std::bit_cast<float>(word);
}

reports::Report encode(const ControllerSample& s) {
    std::array<uint8_t, 60> payload{};
    putFloat(payload, 0, s.sample.t);
    for (int a = 0; a < 3; ++a) putFloat(payload, 4 + 4 * a, s.sample.gyro[a]);
    for (int a = 0; a < 3; ++a) putFloat(payload, 16 + 4 * a, s.sample.acc[a]);
    payload[28] = static_cast<uint8_t>(s.id);
    reports::Report r = reports::withHeader({0x01, 0xAF, 0x71});
    std::copy(payload.begin(), payload.end(), r.begin() + 3);
    return r;
}

// The application's decoding into the public record.
fq::Imu decode(const HandleImu& report, int& id) {
    fq::Imu imu;
    imu.timestamp = getFloat(report.data, 0);
    for (int a = 0; a < 3; ++a) imu.gyro[a] = getFloat(report.data, 4 + 4 * a);
    for (int a = 0; a < 3; ++a) imu.accel[a] = getFloat(report.data, 16 + 4 * a);
    imu.flags[0] = imu.flags[1] = true;
    id = report.data[28];
    return imu;
}

w::PoseT toCore(const fq::Pose& pose) {
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = pose.rotation[3 * r + c];  // row by row
    return w::PoseT(fq::Transform_<double>(R, Eigen::Vector3d(pose.translation[0], pose.translation[1],
                                                              pose.translation[2])),
                    pose.timestamp);
}

class LedControllerOnHandleImu : public HandleImuFixture {};

// The single controller, 2 s at 30 Hz. Each frame set is handed over once the samples up to just past its time
// have been delivered, and the next one once the tracker asks for the headset pose of this one,
// so the tracker works on one set while the next samples arrive: when it asks, the device delivers
// the next sample, as a device streaming at 1 kHz would have done meanwhile. As in the tracker's
// own runs, the host clock the tracker judges the IMU stream by is the time of the newest sample
// pushed, and relocalisation sweeps a fixed number of times instead of for a time, so the run does
// not depend on the machine's speed.
TEST_F(LedControllerOnHandleImu, ACirclingControllerIsTrackedFromTheControllerImuStream) {
    const auto calibration = pdm_stereo_calibration();
    const ctrl::Controller::Private scene(0, calibration, false, 0);  // the rig and patterns to draw
    CirclingRun run(1);

    double fedUntil = CirclingRun::frameTime(0) - 0.2;  // 0.2 s of IMU before the first frame
    std::mutex deliveredMutex;
    std::condition_variable deliveredChanged;
    int delivered = 0;  // samples the application handed to the tracker
    int sent = 0;       // samples the device sent; each feedImu returns once all are handed over
    // Delivers every sample after fedUntil up to `until`, through the device, and returns once the
    // application has pushed them: the tracker then sees a live stream whatever the machine's speed.
    auto feedImu = [&](double until) {
        std::vector<reports::Report> batch;
        for (std::size_t i = 0; i < run.motions.size(); ++i)
            for (const ImuSample& s : run.motions[i].samples(fedUntil + 1e-6, until, 1000.0))
                batch.push_back(encode({run.ids[i], s}));
        fedUntil = until;
        if (batch.empty()) return;
        sent += int(batch.size());
        feed(batch);
        std::unique_lock<std::mutex> lock(deliveredMutex);
        EXPECT_TRUE(deliveredChanged.wait_for(lock, std::chrono::seconds(60), [&] { return delivered >= sent; }));
    };

    std::mutex mutex;
    std::condition_variable asked;
    std::vector<double> headsetTimes;
    std::map<double, std::map<int, std::pair<w::PoseT, double>>> reported;  // by frame time, identifier
    std::unique_ptr<fq::LedController> tracker;
    tracker = std::make_unique<fq::LedController>(
        0, fq::core_to_api(calibration),
        [&](double t) {
            feedImu(fedUntil + 0.001);
            auto pose = std::make_shared<fq::Pose>();
            const fq::Transform_<double> H = CirclingController::headset(t);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) pose->rotation[3 * r + c] = H.R(r, c);
                pose->translation[r] = H.t[r];
            }
            pose->timestamp = t;
            pose->confidence = 100;
            std::lock_guard<std::mutex> lock(mutex);
            headsetTimes.push_back(t);
            asked.notify_all();
            return pose;
        },
        [&](fq::LedController::ControllerId controller, const fq::Pose& pose) {
            std::lock_guard<std::mutex> lock(mutex);
            reported[pose.timestamp][controller] = {toCore(pose), double(pose.confidence)};
        },
        false, 0);

    std::atomic<double> newestImu{0.0};
    ctrl::Controller::Private& core = fq::LedControllerAccess::core(*tracker).state();
    core.hostClock = [&newestImu] { return newestImu.load(); };
    core.relocTimeBudget = 1e6;
    core.relocSweepLimit = 60;
    const int callback = controller->registerCallback([&](const HandleImu& report) {
        int controller = 0;
        const fq::Imu imu = decode(report, controller);
        newestImu = std::max(newestImu.load(), double(imu.timestamp));
        tracker->pushControllerImu(imu, controller);
        std::lock_guard<std::mutex> lock(deliveredMutex);
        ++delivered;
        deliveredChanged.notify_all();
    });
    ASSERT_GE(callback, 0);

    const int frames = int(2.0 * CirclingRun::kFrameRate);
    for (int k = 0; k <= frames; ++k) {  // the last set only closes frame frames − 1
        const double t = CirclingRun::frameTime(k);
        feedImu(std::ceil(t * 1000.0) / 1000.0 + 0.001);
        fq::GrayscaleImages set;
        set.timestamp = t;
        for (const fqMat& image : run.render(scene, k)) set.images.emplace_back(image.cols, image.rows, image.data);
        tracker->pushLedFrames(set);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(asked.wait_for(lock, std::chrono::seconds(120),
                                       [&] { return !headsetTimes.empty() && headsetTimes.back() == t; }));
        }
        if (k == 0) continue;
        // Frame k − 1 is done: its reports are in.
        std::map<int, std::pair<w::PoseT, double>> previous;
        {
            std::lock_guard<std::mutex> lock(mutex);
            previous = reported[CirclingRun::frameTime(k - 1)];
        }
        run.addFrame(k - 1, previous);
        if (k == frames) break;
        // Between frame k − 1 and frame k, while the tracker works on frame k, once the filter has
        // taken the samples delivered so far.
        core.poseFilters[0].waitUntilIdle();
        for (double part : {0.25, 0.5, 0.75}) {
            const double tq = t - (1 - part) / CirclingRun::kFrameRate;
            std::map<int, w::PoseT> answers;
            for (const auto& [controller, pose] : tracker->getControllersPoseInWorldAt(tq))
                answers[controller] = pose.timestamp < 0 ? w::PoseT() : toCore(pose);
            run.addBetween(k, tq, answers);
        }
    }
    EXPECT_TRUE(controller->unregisterCallback(callback));
    tracker.reset();
    // Every sample after 0.8 s, at 1 kHz, delivered once.
    EXPECT_EQ(delivered, std::lround(fedUntil * 1000) - 800);
    run.print("one controller through the SDK");
    run.expectWithinBounds();
}

}  // namespace led_controller_handle_imu_test
}  // namespace wq::test
