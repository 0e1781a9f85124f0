// The edge-localisation back-end on emulated devices: what start needs before it sends anything,
// and a stop that runs all of its steps.
#include "sdk/slam/slam_edge_loc_host_map.h"

#include "tests/sdk/device_fixture.h"
#include "tests/sdk/fisheye_blocks.h"
#include "tests/support/edge_records.h"

#include <wq/time_server.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

namespace wq::test {
namespace {

class EdgeLocHostMap : public DeviceFixture {
protected:
    std::unique_ptr<SlamEdgeLocHostMap> on(const std::shared_ptr<DeviceDriver>& driver) {
        return std::make_unique<SlamEdgeLocHostMap>(driver, false, false, false, false, false, false, false, false,
                                                    false, false, 0.1, -1.0, -1.0, 1, true);
    }
    // Loc-on-edge mode commands sent to the device: 02 19 95 l (2l + 1) 00 00 (3 - l).
    int modeCommands(EmulatedUsbBus::DeviceId id, std::uint8_t l) const {
        const std::uint8_t on = static_cast<std::uint8_t>(2 * l + 1), last = static_cast<std::uint8_t>(3 - l);
        return static_cast<int>(writesStartingWith(id, {0x02, 0x19, 0x95, l, on, 0x00, 0x00, last}).size());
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

// Engine access for the channel's publisher, which the test stands in for.
struct EngineAccess : FqSlam::VSC {
    static FqSlam::VSC_Private* of(const FqSlam::VSC& channel) { return (channel.*(&EngineAccess::engine))(); }
};

TEST_F(EdgeLocHostMap, MixedSessionAnswersTheDevicesLocalisationOverBulkOut) {
    EmulatedUsbBus::DeviceId id = 0;
    DriverSpec spec;
    spec.features = feature::mixed | feature::stereo;
    spec.vsc = true;
    spec.serial = "SN-EDGE-MAP";
    const auto driver = bringUp(spec, &id);
    hid.setFlash(id, 0x13, fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    // The VSC engine does not come up (its bulk IN is refused): the stream's result is ignored,
    // and answers still go out over bulk OUT.
    bus.failSubmit(1000);
    for (int k = 0; k < 20; ++k) {
        getTimeServer()->newSensorData(spec.serial, "imu", 1000000 + 1000 * k, 5000000 + 1000 * k, 4294967295);
    }
    auto backend = on(driver);
    ASSERT_TRUE(backend->start());
    EXPECT_EQ(modeCommands(id, 1), 1);
    ASSERT_NE(backend->session(), nullptr);
    FqSlam::VSC_Private& engine = *EngineAccess::of(*driver->vsc());
    EXPECT_EQ(engine.m_edge_loc_signal.num_slots(), 1u);

    EdgeDeviceRecord record;
    record.stereo_calibration().nb_cameras(2).state(3).feature_range(0, 0, 100).feature_range(1, 100, 200);
    for (std::size_t i = 0; i < 200; ++i) record.keypoint(0, i, std::uint16_t(i + 1), std::uint16_t(2 * i));
    record.timestamp_us(1000000 + 30000);
    std::shared_ptr<std::int8_t[]> bytes(new std::int8_t[record.bytes.size()]);
    std::memcpy(bytes.get(), record.bytes.data(), record.bytes.size());
    bus.clearBulkOut();
    engine.m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{std::shared_ptr<const std::int8_t>(bytes, bytes.get()),
                                                          record.bytes.size(), 5030000});
    // One answer: the 16-byte transfer header, then the host's record.
    ASSERT_TRUE(bus.waitFor([&] { return !bus.bulkOut().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(bus.bulkOut().front().data.size(), 16u + 110704u);

    // The session stops; the VSC stream was never started, so that step fails, the others run.
    EXPECT_FALSE(backend->stop());
    EXPECT_EQ(backend->session(), nullptr);
    EXPECT_EQ(modeCommands(id, 0), 1);
    EXPECT_EQ(engine.m_edge_loc_signal.num_slots(), 0u);
}

}  // namespace
}  // namespace wq::test
