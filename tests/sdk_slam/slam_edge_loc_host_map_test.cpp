// The edge-localisation back-end on emulated devices: what start needs before it sends anything,
// and a stop that runs all of its steps.
#include "sdk/slam/slam_edge_loc_host_map.h"

#include "tests/sdk/device_fixture.h"

#include <gtest/gtest.h>

namespace wq::test {
namespace {

class EdgeLocHostMap : public DeviceFixture {
protected:
    std::unique_ptr<SlamEdgeLocHostMap> on(const std::shared_ptr<DeviceDriver>& driver) {
        return std::make_unique<SlamEdgeLocHostMap>(driver, false, false, false, false, false, false, false, false,
                                                    false, false, 0.1, -1.0, -1.0, 1, true);
    }
    // Loc-on-edge mode commands (02 19 95 on/off ...) sent to the device.
    int modeCommands(EmulatedUsbBus::DeviceId id, std::uint8_t on) const {
        return static_cast<int>(writesStartingWith(id, {0x02, 0x19, 0x95, on}).size());
    }
};

TEST_F(EdgeLocHostMap, StartNeedsAUsbDeviceWithHidAndVsc) {
    EXPECT_FALSE(on(virtualDriver())->start());
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Cannot start SLAM with loc on edge because  non-USB device is not supported."));
    EmulatedUsbBus::DeviceId id = 0;
    DriverSpec spec;
    spec.features = feature::mixed;
    spec.vsc = false;
    const auto driver = bringUp(spec, &id);
    EXPECT_FALSE(on(driver)->start());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Cannot start SLAM with loc on edge because no VSC."));
    EXPECT_TRUE(hid.writes(id).empty()) << "nothing sent to the device";
}

TEST_F(EdgeLocHostMap, StopRunsEveryStepAndFailsWhenOneFails) {
    EmulatedUsbBus::DeviceId id = 0;
    DriverSpec spec;
    spec.features = feature::mixed;
    spec.vsc = false;
    const auto driver = bringUp(spec, &id);
    auto backend = on(driver);
    // No session, no VSC, no handler: three steps fail, the HID one still runs.
    EXPECT_FALSE(backend->stop());
    EXPECT_EQ(modeCommands(id, 0), 1);
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "Stop Mixed SLAM with loc on edge."));
    EXPECT_FALSE(on(virtualDriver())->stop());
}

TEST_F(EdgeLocHostMap, StartSwitchesTheDeviceToLocOnEdgeThenNeedsTheMixedSession) {
    EmulatedUsbBus::DeviceId id = 0;
    DriverSpec spec;
    spec.features = feature::mixed | feature::stereo;
    spec.vsc = true;
    const auto driver = bringUp(spec, &id);
    // The VSC engine does not come up (its bulk IN is refused): the stream's result is ignored.
    bus.failSubmit(1000);
    auto backend = on(driver);
    EXPECT_FALSE(backend->start());
    EXPECT_EQ(modeCommands(id, 1), 1);
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Failed to start Mixed Mode SLAM: the SLAM library has no mixed-mode session."));
    EXPECT_EQ(backend->session(), nullptr);
    // The loader's VSC handler is ended by the stop.
    EXPECT_FALSE(backend->stop());  // no session to stop
    EXPECT_EQ(modeCommands(id, 0), 1);
}

}  // namespace
}  // namespace wq::test
