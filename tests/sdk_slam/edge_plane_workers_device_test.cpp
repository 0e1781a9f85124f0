// The ToF plane worker end to end on a device from getDevices over the emulated bus: Sony raw
// frames of a floor turned into millimetre depth by the stand-in processor, delivered by the ToF
// stream to the worker of SLAM on the device, placed at poses of the back-end's pose registry and
// published as the floor plane on the worker's thread.
#include "sdk/core/device_impl.h"
#include "sdk/slam/edge_impl.h"
#include "sdk/slam/edge_plane_workers.h"

#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/recording_tof_data_path.h"
#include "tests/support/sony_tof_device.h"
#include "tests/support/tof_frames.h"
#include "transport/vsc/src/platform/tof_data_path.h"

#include <wq/time_server.h>
#include <wq/tof_camera.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace wq::test {
namespace edge_planes_device {

constexpr uint32_t kEdgeFeature = 1u << 0;
constexpr uint32_t kTofFeature = 1u << 4;
constexpr int kRows = 480;
constexpr int kColumns = 640;
constexpr double kFocal = 500.0;
constexpr double kFloorBelowM = 1.0;

const std::string& kSonyDescription = kSonyTofDescription;

// The ToF calibration in flash: a distortion-free VGA camera at the body origin.
Flash floorCameraFlash() {
    PolynomialDistortionCameraModel m;
    m.w = kColumns, m.h = kRows, m.fx = m.fy = kFocal, m.u0 = 319.5, m.v0 = 239.5;
    m.distor = {0, 0, 0, 0, 0};
    return tofFlash(Transform(), m);
}

// z-depths in millimetres of a floor kFloorBelowM under a camera looking along the floor (image y
// down): rows below the horizon see it at f·h / (v − v0), rows above see nothing (0).
std::vector<uint16_t> floorDepthMm() {
    std::vector<uint16_t> depth(std::size_t(kRows) * kColumns, 0);
    for (int v = 0; v < kRows; ++v) {
        const double dy = double(v) - 239.5;
        if (dy <= 0) continue;
        const double z = kFocal * kFloorBelowM / dy;
        if (z > 4.5) continue;
        for (int u = 0; u < kColumns; ++u) depth[std::size_t(v) * kColumns + std::size_t(u)] = uint16_t(std::lround(z * 1000));
    }
    return depth;
}

class EdgeTofPlanes : public CameraStreamFixture {};

// The body pose of a camera looking along the floor: the camera's y (down in the image) is the
// world's −y (plane detection's world has y up), its z the world's z.
Pose floorViewPose(double t) {
    Pose p;
    p.hostTimestamp = t;
    p.rotation = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    p.translation = {0, kFloorBelowM, 0};
    p.confidence = 1.0;
    return p;
}

TEST_F(EdgeTofPlanes, StandInProcessorFramesOfAFloorBecomeTheFloorPlane) {
    ScopedTofDataPath standIn{FqSlam::platform::standInTofDataPath()};
    serial = freshSerial("SN-EDGE-TOF");
    wq::vsc::log::getLogger()->set_level(spdlog::level::debug);
    vscLogs = std::make_unique<LogCapture>(wq::vsc::log::getLogger());
    startDiscovery(kSonyDescription);
    id = plug(serial, kTofFeature | kEdgeFeature | feature::kMixed);
    for (const auto& [parameter, bytes] : floorCameraFlash()) hid.setFlash(id, parameter, bytes);
    pass();
    const std::shared_ptr<Device> device = deviceFromGetDevices(serial, kSonyDescription);
    ASSERT_TRUE(device);
    hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, 0x10, 0x03});  // a Sony sensor, type 3
    answerSonyRawCalibration(hid, id, sonyBlob());
    const auto driver = std::dynamic_pointer_cast<DeviceImpl>(device)->deviceDriver();
    ASSERT_TRUE(driver);
    const auto tof = device->tofCamera();
    ASSERT_TRUE(tof);

    EdgeImpl backend(driver);
    std::mutex mutex;
    std::vector<CallbackMaps::Planes> published;
    std::vector<std::string> threads;
    backend.registerTofPlanesCallback([&](CallbackMaps::Planes planes) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        published.push_back(std::move(planes));
        threads.emplace_back(name);
    });
    // Registered before the worker's feed, so it runs first: the device's poses 4 ms either side of
    // each depth image reach the back-end's pose registry before the image reaches the worker.
    std::vector<DepthImage::Type> types;
    tof->registerCallback([&](const DepthImage& image) {
        types.push_back(image.type);
        if (image.type != DepthImage::Type::Depth_16) return;
        backend.callbackMaps().poseCallbackMap.sendSignal(floorViewPose(image.hostTimestamp - 0.004));
        backend.callbackMaps().poseCallbackMap.sendSignal(floorViewPose(image.hostTimestamp + 0.004));
    });
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(withPausesFree([&] { started = backend.start(); }));
    ASSERT_TRUE(started);
    ASSERT_NE(backend.tofPlaneWorker(), nullptr);

    // The device clock aligned by IMU samples, so that the frames have host times.
    const int64_t base = clock.now_us() + 1'000'000;
    const auto server = getTimeServer();
    for (int i = 0; i < 12; ++i) server->newSensorData(serial, "imu", 1'000'000 + 1000 * i, base + 1000 * i + 300, 4294967295);
    const std::vector<uint16_t> depth = floorDepthMm();
    const std::vector<uint16_t> amplitude(depth.size(), 20000);
    for (uint64_t k = 0; k < 4; ++k) {
        clock.setNow(base + 20'000 + 33'333 * int64_t(k));
        ASSERT_NO_FATAL_FAILURE(
            deliver(tof::rawTofPayload({1, 1, 1'015'000 + 33'000 * k, tof::phasePlanes(depth, amplitude, kRows)})));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !published.empty();
    })) << "the worker published no plane; depth images seen: " << types.size() << ", placed: "
         << backend.tofPlaneWorker()->poseCount() << " poses";
    releaseChannelPauses();
    backend.stop();
    tof->stop();

    EXPECT_EQ(std::count(types.begin(), types.end(), DepthImage::Type::Depth_16), 4);
    std::lock_guard lock(mutex);
    const std::vector<Plane>& planes = *published.back();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_NEAR(std::abs(planes[0].normal[1]), 1.0, 1e-9);
    EXPECT_NEAR(planes[0].distance, 0.0, 0.03) << "the floor at world height 0";
    EXPECT_EQ(threads.back(), "wq_edge_plane_t");
}

}  // namespace edge_planes_device
}  // namespace wq::test
