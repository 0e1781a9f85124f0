// The device's host back-ends: the creators and what they need, the vision-only filter switch,
// and the edge-localisation back-end created once.
#include "sdk/core/device_impl.h"

#include "sdk/slam/slam_host_only.h"
#include "sdk/slam/slam_vision_only.h"
#include "tests/sdk_slam/loader_fixture.h"

#include <gtest/gtest.h>

namespace wq::test {
namespace {

// Hands the creators the fixture device's shared pointer, which is the form in which they take the
// device.
class DeviceBackEnds : public VirtualDeviceFixture {
protected:
    std::shared_ptr<DeviceImpl> shared() { return driver->deviceImpl(); }
};

// Two devices are compared: one brought up with stereo alone, where both creators must return
// false and leave both accessors empty, and the fixture's own, where the host-only creator
// succeeds.
TEST_F(DeviceBackEnds, CreatorsNeedTheDevicesSlamObject) {
    EmulatedUsbBus::DeviceId id = 0;
    DriverSpec spec;
    spec.features = feature::stereo;  // neither mixed nor edge mode: no SLAM object
    const auto plain = bringUp(spec, &id);
    EXPECT_FALSE(DevicePrivate::initSlamVisionOnly(plain->deviceImpl(), false));
    EXPECT_FALSE(DevicePrivate::initSlamHostOnly(plain->deviceImpl(), false, false, false, false, false, false, false,
                                                 false, false, false, 0.1, -1.0, -1.0, 1));
    EXPECT_FALSE(plain->deviceImpl()->slamVisionOnly());
    EXPECT_FALSE(plain->deviceImpl()->slamHostOnly());

    // The distinctive arguments are read back below: the first flag arrives as loopClosure, 0.3 as
    // voxelSize and 4.0 as surfaceFarDepthLimit, so swapped arguments would show.
    ASSERT_TRUE(DevicePrivate::initSlamHostOnly(shared(), true, false, false, false, false, false, false, false, false,
                                                false, 0.3, -1.0, 4.0, 2));
    const auto host = std::dynamic_pointer_cast<SlamHostOnly>(shared()->slamHostOnly());
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->configuration().loopClosure);
    EXPECT_EQ(host->configuration().voxelSize, 0.3);
    EXPECT_EQ(host->configuration().surfaceFarDepthLimit, 4.0);
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "create SlamHostOnly on virtual-sn"));
}

// The host-only back-end as a SLAM stream: none without the back-end; its registrations land on
// the back-end's own registries, so what the back-end emits reaches them; it answers as Mixed only.
TEST_F(DeviceBackEnds, HostOnlyStreamDrivesTheHostOnlyBackEnd) {
    EXPECT_EQ(shared()->slamHostOnlyStream(), nullptr);
    ASSERT_TRUE(DevicePrivate::initSlamHostOnly(shared(), false, false, false, false, false, false, false, false, false,
                                                false, 0.1, -1.0, -1.0, 1));
    const std::shared_ptr<Slam> stream = shared()->slamHostOnlyStream();
    ASSERT_NE(stream, nullptr);
    // A raw pointer taken from a temporary shared pointer: it stays valid only because the device
    // keeps its own reference to the back-end.
    auto* host = dynamic_cast<SlamHostOnly*>(shared()->slamHostOnly().get());
    ASSERT_NE(host, nullptr);
    std::vector<double> poses;
    int lost = 0;
    // The id is kept because the removal below needs it; the callback stores only the host
    // timestamp, which identifies the pose.
    const int id = stream->registerCallback([&](const Pose& p) { poses.push_back(p.hostTimestamp); });
    stream->registerLostCallback([&] { ++lost; });
    Pose pose({0.1, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 12.5, 0, 1.0);
    // Signals are sent on the back-end's maps directly, so the test needs no running SLAM to see
    // whether the stream's registrations are there.
    host->callbackMaps().poseCallbackMap.sendSignal(pose);
    host->callbackMaps().lostCallbackMap.sendSignal();
    EXPECT_EQ(poses, std::vector<double>{12.5});
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(stream->unregisterCallback(id));
    // The same pose again after the removal: the count must stay at 1.
    host->callbackMaps().poseCallbackMap.sendSignal(pose);
    EXPECT_EQ(poses.size(), 1u);
    EXPECT_EQ(stream->mode(), Slam::Mixed);
    EXPECT_FALSE(stream->start(Slam::Edge));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Current device does not support this function!"));
}

TEST_F(DeviceBackEnds, VisionOnlyStartsWithoutFilterAndTakesItsParameters) {
    // The switch is not remembered either: the back-end created next still answers unfiltered
    // until the parameters are set again.
    shared()->setSlamVisionOnlyParams({true, 0.0, 0.0});  // no back-end yet: nothing happens
    ASSERT_TRUE(DevicePrivate::initSlamVisionOnly(shared(), false));
    auto* visionOnly = dynamic_cast<SlamVisionOnly*>(shared()->slamVisionOnly().get());
    ASSERT_NE(visionOnly, nullptr);
    // Six poses 10 ms apart, each 0.01 m further along x, which is a steady 1 m/s; the last is at
    // 0.05 m and 10.05 s.
    for (int i = 0; i < 6; ++i) {
        Pose p({0.01 * i, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 10.0 + 0.01 * i, 0, 1.0);
        visionOnly->onPose(p);
    }
    // In microseconds, so 10.06 s: 10 ms after the newest pose, which makes a stored answer and a
    // predicted one differ.
    clock.setNow(10060000);
    Pose pose;
    ASSERT_TRUE(visionOnly->getPose(pose, 0.0));
    EXPECT_DOUBLE_EQ(pose.hostTimestamp, 10.05);  // filter off: the newest pose as stored
    shared()->setSlamVisionOnlyParams({true, 0.0, 0.0});
    ASSERT_TRUE(visionOnly->getPose(pose, 0.0));
    EXPECT_DOUBLE_EQ(pose.hostTimestamp, 10.06);  // filter on: predicted to now
    // From 0.05 m, 10 ms at 1 m/s adds 0.01 m.
    EXPECT_NEAR(pose.translation[0], 0.06, 1e-9);
}

// Repeated calls must share one object; the pointer comparison shows that, and the single creation
// line in the log confirms it.
TEST_F(DeviceBackEnds, EdgeLocalisationBackEndIsCreatedOnce) {
    const auto first = shared()->slamEdgeLocHostMap();
    ASSERT_TRUE(first);
    EXPECT_EQ(shared()->slamEdgeLocHostMap(), first);
    EXPECT_EQ(logs->count(spdlog::level::debug, "m_slamEdgeLocHostMap created 1"), 1);
    // A device built with a null driver gets an empty result and a debug line from the accessor,
    // not a back-end.
    DeviceImpl orphan(nullptr, "no-driver");
    EXPECT_FALSE(orphan.slamEdgeLocHostMap());
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "Cannot return valid slamEdgeLocHostMap because no driver found"));
}

}  // namespace
}  // namespace wq::test
