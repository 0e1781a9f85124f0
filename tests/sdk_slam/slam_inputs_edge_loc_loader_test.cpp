// The edge-localisation loader on an emulated device with a VSC channel: the buffers the channel
// delivers, their device time at byte 24 turned into host time, short buffers, the library's
// answer sent back over bulk OUT, and the VSC registration's life.
#include "sdk/slam/slam_inputs_loader.h"

#include "tests/sdk/device_fixture.h"

#include <wq/time_server.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace wq::test {
namespace {

constexpr std::int64_t kWrap = 4294967295;

// The channel's engine, whose publisher thread the tests stand in for.
struct EngineAccess : FqSlam::VSC {
    static FqSlam::VSC_Private* of(const FqSlam::VSC& channel) { return (channel.*(&EngineAccess::engine))(); }
};

class EdgeLocLoader : public DeviceFixture {
protected:
    std::shared_ptr<DeviceDriver> driver;
    EmulatedUsbBus::DeviceId id = 0;

    void SetUp() override {
        DeviceFixture::SetUp();
        DriverSpec spec;
        spec.features = feature::mixed;
        spec.vsc = true;
        spec.serial = serial();
        driver = bringUp(spec, &id);
        // The clock fit of this device: IMU samples 1 ms apart, so that its frames get host times.
        for (int k = 0; k < 20; ++k) {
            getTimeServer()->newSensorData(serial(), "imu", 1000000 + 1000 * k, 5000000 + 1000 * k, kWrap);
        }
    }
    static std::string serial() {
        return std::string("SN-EDGE-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    FqSlam::VSC_Private& engine() { return *EngineAccess::of(*driver->vsc()); }
    // A buffer of `size` bytes with the device time at byte 24 (when it fits).
    static std::shared_ptr<const std::int8_t> buffer(std::size_t size, std::int64_t deviceTimeUs) {
        std::shared_ptr<std::int8_t[]> bytes(new std::int8_t[size]);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::int8_t>(i);
        if (size >= 32) std::memcpy(bytes.get() + 24, &deviceTimeUs, 8);  // little-endian host
        return std::shared_ptr<const std::int8_t>(bytes, bytes.get());
    }
};

TEST_F(EdgeLocLoader, BuffersReachTheLibraryWithTheirHostTimeAndAnswersGoBack) {
    SlamInputsEdgeLocLoader loader(driver->deviceImpl().get(), false, false, false);
    EXPECT_EQ(engine().m_edge_loc_signal.num_slots(), 1u);
    std::optional<fq::EdgeHostBuffer> got;
    fq::SlamMixedModeDevice::Reply reply;
    loader.edgeBufferInput = [&](fq::EdgeHostBuffer b, fq::SlamMixedModeDevice::Reply r) {
        got = b;
        reply = std::move(r);
    };
    const std::int64_t deviceTime = 1000000 + 25500;
    const auto bytes = buffer(40, deviceTime);
    engine().m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{bytes, 40, 5025600});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data.get(), bytes.get());
    EXPECT_EQ(got->size, 40u);
    // The same device time asked again gives the time the loader was given.
    const std::int64_t host = getTimeServer()->newSensorData(serial(), "frame", deviceTime, 5025600, kWrap);
    ASSERT_NE(host, TimeServer::kNoTime);
    EXPECT_DOUBLE_EQ(got->timestamp, static_cast<double>(host) * 1e-6);

    bus.clearBulkOut();
    const std::int8_t answer[] = {9, 8, 7};
    reply({std::shared_ptr<const std::int8_t>(answer, [](const std::int8_t*) {}), 3});
    const auto sent = bus.bulkOut();
    ASSERT_FALSE(sent.empty());
    const auto& data = sent.back().data;
    ASSERT_EQ(data.size(), 19u);  // 16-byte header, then the answer
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), (std::vector<std::uint8_t>{9, 8, 7}));
}

TEST_F(EdgeLocLoader, BuffersTooShortForTheirTimeOrWithoutBytesAreDropped) {
    SlamInputsEdgeLocLoader loader(driver->deviceImpl().get(), false, false, false);
    int calls = 0;
    // Nothing bound yet: dropped without a line.
    engine().m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{buffer(31, 0), 31, 5000000});
    EXPECT_EQ(logs->countPrefix("Edge localisation buffer"), 0);
    loader.edgeBufferInput = [&](fq::EdgeHostBuffer, fq::SlamMixedModeDevice::Reply) { ++calls; };
    engine().m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{buffer(31, 0), 31, 5000000});
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Edge localisation buffer of 31 bytes is too short for its timestamp, dropped."));
    // A byte count larger than the bytes is the channel's own invariant; a count below 32 is not
    // read even when the bytes are longer.
    engine().m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{buffer(64, 1000000 + 30000), 24, 5030000});
    engine().m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{nullptr, 64, 5030000});
    EXPECT_EQ(calls, 0);
    engine().m_edge_loc_signal(FqSlam::VSC_Private::EdgeLoc{buffer(32, 1000000 + 30000), 32, 5030000});
    EXPECT_EQ(calls, 1);
}

TEST_F(EdgeLocLoader, TheRegistrationEndsWithTheLoaderUnlessHandedOver) {
    {
        SlamInputsEdgeLocLoader loader(driver->deviceImpl().get(), false, false, false);
        EXPECT_EQ(engine().m_edge_loc_signal.num_slots(), 1u);
    }
    EXPECT_EQ(engine().m_edge_loc_signal.num_slots(), 0u);
    SlamInputsEdgeLocLoader loader(driver->deviceImpl().get(), false, false, false);
    const int handed = loader.takeEdgeLocCallbackId();
    EXPECT_NE(handed, -1);
    EXPECT_EQ(loader.takeEdgeLocCallbackId(), -1);
    EXPECT_TRUE(driver->vsc()->unregisterEdgeLocCallback(handed));
}

TEST_F(EdgeLocLoader, WithoutVscChannelNothingIsRegistered) {
    DriverSpec spec;
    spec.features = feature::mixed;
    spec.vsc = false;
    spec.serial = "SN-EDGE-NOVSC";
    const auto plain = bringUp(spec);
    SlamInputsEdgeLocLoader loader(plain->deviceImpl().get(), false, false, false);
    EXPECT_EQ(loader.takeEdgeLocCallbackId(), -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "No VSC channel, cannot create loader for SLAM with edge loc."));
}

}  // namespace
}  // namespace wq::test
