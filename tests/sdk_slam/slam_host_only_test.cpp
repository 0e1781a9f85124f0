// The host-only back-end on the virtual device, fed the EuRoC excerpt through pushImu and
// pushStereo as an application replays a recording: a visual pose per frame set from
// initialisation on, each the library's pose converted, with the virtual device's edge time.
#include "sdk/slam/slam_host_only.h"

#include "sdk/core/logger.h"
#include "sdk/slam/conversions.h"
#include "tests/sdk_slam/loader_fixture.h"
#include "tests/support/euroc_rig.h"

#include <wq/time_server.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace wq::test {
namespace {

// Replays a recorded stereo and inertial sequence through the SDK and compares the delivered poses
// with those the library produced. The test loads calibration, image pairs and IMU samples from
// disk, pushes them into the device in time order, and waits after each frame set until the
// session has counted it. Two listeners, one on the SDK's visual pose callback and one tapped into
// the session, fill maps keyed by host time under one mutex. The tap needs a session, so it goes
// in after start and before the first frame; the maps are compared once the back-end has stopped.
std::filesystem::path eurocMav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }

// The host-only back-end with a tap on the library's visual poses: the test's listener records
// each one, then hands it to the back-end's own handler.
class TappedHostOnly : public SlamHostOnly {
public:
    using SlamHostOnly::SlamHostOnly;
    // Call it after start(), when session() is there to listen on. Recording comes before
    // forwarding, so the library's pose is already stored when the back-end's handler runs for it.
    void tapVisualPoses(std::function<void(const fq::Pose&)> record) {
        auto forward = poseOutputTo(callbackMaps().visualPoseCallbackMap);
        session()->onPose(
            [record = std::move(record), forward](std::shared_ptr<fq::Pose> p) {
                // A null pose is not recorded but is still passed on, so the back-end's handler
                // gets the same calls as without the tap.
                if (p) record(*p);
                forward(p);
            },
            fq::Pose::FromStereo);
    }
};

// The rotation is flattened row by row, so element (1, 2) lands at index 3 * 1 + 2 = 5. The values
// are read by position up to index 10: size, focal lengths, principal point, then five distortion
// coefficients.
CalibrationEx pdmCamera(const EurocCamera& camera) {
    CalibrationEx c;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) c.pose.rotation[std::size_t(3 * r + k)] = camera.T_BS.R(r, k);
        c.pose.translation[std::size_t(r)] = camera.T_BS.t[r];
    }
    const auto& v = camera.values;
    PolynomialDistortionCameraModel m;
    m.w = static_cast<int>(v[0]);
    m.h = static_cast<int>(v[1]);
    m.fx = v[2];
    m.fy = v[3];
    m.u0 = v[4];
    m.v0 = v[5];
    m.distor = {v[6], v[7], v[8], v[9], v[10]};
    c.pdcm.push_back(m);
    return c;
}

// The pixels are copied because the matrix frees its own on return. Copying total() bytes relies
// on one byte per pixel and rows without gaps, as imread gives for greyscale. The returned pointer
// shares ownership with the array pointer, so the buffer lives as long as the image does.
GrayScaleImage readImage(const std::filesystem::path& file) {
    const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    if (grey.empty()) throw std::runtime_error("cannot read " + file.string());
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[grey.total()]);
    std::memcpy(pixels.get(), grey.data, grey.total());
    return GrayScaleImage{static_cast<std::size_t>(grey.cols), static_cast<std::size_t>(grey.rows),
                          std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

class HostOnlyEuroc : public VirtualDeviceFixture {};

TEST_F(HostOnlyEuroc, OneVisualPosePerFrameSetFromInitialisationOnAsTheLibraryGaveIt) {
    ASSERT_TRUE(std::filesystem::exists(eurocMav0())) << "shared data missing: " << eurocMav0();
    log::getLogger()->set_level(spdlog::level::info);  // the pushes log their signature
    const EurocRig rig = read_euroc_rig(eurocMav0());
    const auto pairs = euroc_pairs(eurocMav0());
    const std::vector<ImuData> imus = read_euroc_imu(eurocMav0());
    // The checks below depend on this length: from index 45 on there are 95 - 45 = 50 frame sets,
    // of which at least 45 must be localised.
    ASSERT_EQ(pairs.size(), 95u);
    ASSERT_TRUE(device->setFisheyeCalibration({pdmCamera(rig.cameras[0]), pdmCamera(rig.cameras[1])}, 0.0));
    ASSERT_TRUE(device->enableStereoInput(DeviceEx::STEREO_INPUT_IMAGES));

    TappedHostOnly backend(driver, false, false, false, false, false, false, false, false, false, false, 0.1, -1.0,
                           -1.0, 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::map<double, Pose> sdkPoses;      // by host time
    std::map<double, fq::Pose> libPoses;  // the same, as the library gave them
    std::size_t processed = 0;
    backend.registerVisualPoseCallback([&](const Pose& p) {
        std::lock_guard lock(mutex);
        sdkPoses[p.hostTimestamp] = p;
    });
    ASSERT_TRUE(backend.start());
    backend.tapVisualPoses([&](const fq::Pose& p) {
        std::lock_guard lock(mutex);
        libPoses[p.timestamp] = p;
    });
    // Fed in lock step: the next frame set once the session has processed this one.
    backend.session()->onFisheyes([&](std::shared_ptr<fq::GrayscaleImages>) {
        {
            // Counting under the mutex keeps the waiting thread from missing the change between
            // testing its condition and going to sleep.
            std::lock_guard lock(mutex);
            ++processed;
        }
        changed.notify_all();
    });

    std::vector<double> times;
    std::size_t nextImu = 0;
    // nextImu lives outside the lambda, so successive calls continue where the last one ended and
    // no sample is pushed twice. A sample stamped exactly t is included.
    const auto pushImuUntil = [&](double t) {
        for (; nextImu < imus.size() && imus[nextImu].time <= t; ++nextImu) {
            const ImuData& s = imus[nextImu];
            Imu imu;
            for (int k = 0; k < 3; ++k) {
                imu.accel[std::size_t(k)] = s.accel[k] * 9.80665;
                imu.gyro[std::size_t(k)] = s.gyro[k];
            }
            imu.hostTimestamp = s.time;
            // The test clock counts microseconds and is moved before the push, so a sample at 1.5
            // s is pushed with the clock at 1500000.
            clock.setNow(static_cast<std::int64_t>(s.time * 1e6));
            device->pushImu(imu, false, false);
        }
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The file name is the time in nanoseconds. This one double becomes both the image's
        // timestamp and the later lookup key, which is why exact map lookups can work.
        const double t = std::stod(pairs[i].first.stem().string()) * 1e-9;
        times.push_back(t);
        pushImuUntil(t);
        FisheyeImages images;
        images.hostTimestamp = t;
        images.id = static_cast<std::int64_t>(i);
        images.images = {readImage(pairs[i].first), readImage(pairs[i].second)};
        clock.setNow(static_cast<std::int64_t>(t * 1e6));
        device->pushStereo(images);
        // IMU samples up to the next frame go in before the wait, so data later than this image is
        // already there. The last frame has no successor and takes 0.05 s instead.
        const double next = i + 1 < pairs.size() ? std::stod(pairs[i + 1].first.stem().string()) * 1e-9 : t + 0.05;
        pushImuUntil(next);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return processed > i; }))
            << "frame set " << i << " was not processed";
    }
    EXPECT_TRUE(backend.stop());

    std::lock_guard lock(mutex);
    std::size_t localized = 0;
    for (std::size_t i = 45; i < times.size(); ++i) {
        EXPECT_EQ(sdkPoses.count(times[i]), 1u) << "frame " << i;
        const auto lib = libPoses.find(times[i]);
        localized += lib != libPoses.end() && lib->second.localized ? 1 : 0;
    }
    std::cout << "EuRoC through the SDK: " << sdkPoses.size() << " visual poses of " << times.size()
              << " frame sets, " << localized << " localised from frame 45 on" << std::endl;
    EXPECT_GE(sdkPoses.size(), 45u);
    EXPECT_GE(localized, 45u);
    // Equal sizes, together with the lookup of each library time below, mean that both maps hold
    // the same set of times.
    ASSERT_EQ(libPoses.size(), sdkPoses.size());
    const auto server = getTimeServer();
    for (const auto& [t, lib] : libPoses) {
        ASSERT_EQ(sdkPoses.count(t), 1u) << t;
        const Pose& sdk = sdkPoses.at(t);
        Pose expected;
        convert(expected, lib);
        // Compared without tolerance: even a rounding difference between the delivered pose and
        // the converted one fails.
        EXPECT_EQ(sdk.translation, expected.translation) << t;
        EXPECT_EQ(sdk.rotation, expected.rotation) << t;
        EXPECT_EQ(sdk.quaternion, expected.quaternion) << t;
        EXPECT_EQ(sdk.confidence, expected.confidence) << t;
        EXPECT_EQ(sdk.edgeTimestampUs,
                  server->getDeviceTime("virtual-sn", "imu", static_cast<std::int64_t>(lib.timestamp * 1e6)))
            << t;
    }
}

}  // namespace
}  // namespace wq::test
