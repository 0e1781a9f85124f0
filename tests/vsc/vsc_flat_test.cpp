// The flat C interface on the emulated bus: waiting for a device, a C client's calls and frame
// records, the JPEG size from the device's image header, several devices, re-initialisation and
// calls without a channel.
#include "tests/vsc/vsc_flat_c_client.h"
#include "tests/vsc/vsc_device_fixture.h"

#include "tests/support/vsc_payloads.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <thread>

namespace wq::test {
namespace {

class VscFlat : public ::testing::Test {
protected:
    EmulatedUsbBus bus;
    EmulatedHid hidFace{bus};
    FakeClock pollClock;  // discovery's scan pause and the 100 ms waits of init
    FakeClock clock;      // the channels'
    ScopedUsbBackend usbScope{bus};
    ScopedHidBackend hidScope{hidFace};

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        bus.setHotplugCapable(false);
        pollClock.hold(1000ms);  // discovery scans once, then waits for the test
        FqSlam::platform::setClock(&pollClock);
    }
    void TearDown() override {
        pollClock.unholdAll();
        clock.unholdAll();
        c_vsc_stop();
        FqSlam::platform::setClock(nullptr);
    }

    // Runs init on another thread with nothing plugged, then plugs what `plug` plugs and lets
    // discovery scan once: its plug function builds the channel on the channel clock, and init
    // returns at its next check. The channel's bounded start is thus not raced by init's waits.
    int initPlugging(const std::function<void()>& plug, bool withHid = true) {
        FqSlam::platform::setClock(&pollClock);
        pollClock.hold(100ms);
        int result = -2;
        std::thread caller([&] { result = c_vsc_init(-1, withHid ? 1 : 0); });
        EXPECT_TRUE(pollClock.waitParked(100ms));
        EXPECT_TRUE(pollClock.waitParked(1000ms));
        FqSlam::platform::setClock(&clock);
        plug();
        EXPECT_TRUE(pollClock.step(1000ms));
        pollClock.unhold(100ms);
        caller.join();
        return result;
    }

    EmulatedUsbBus::DeviceId plugOne(uint8_t port = 1, const char* serial = "SN0001") {
        EmulatedDeviceSpec spec;
        spec.ports = {port};
        spec.serialNumber = serial;
        return hidFace.plug(spec);
    }

    std::vector<Request> requests() const {
        std::vector<Request> sent;
        for (const ControlRecord& r : bus.controlTransfers()) {
            sent.push_back({r.requestType, r.request, r.value, r.index, r.data});
        }
        return sent;
    }
};

bool sameInfo(const fqslam_vsc_image_info& a, const fqslam_vsc_image_info& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(VscFlat, WithoutChannelInitTimesOutAndEveryCallRefuses) {
    EXPECT_EQ(c_vsc_init(0, 1), -1);
    // The next init replaces the discovery object: its thread must not stay parked in its pause.
    EXPECT_TRUE(pollClock.waitParked(1000ms));
    pollClock.exemptParked(1000ms);
    EXPECT_EQ(c_vsc_init(0, 0), -1);
    EXPECT_EQ(c_vsc_cam_control(0, 20, 15), 0);
    EXPECT_EQ(fqslam_vsc_setRgbResolution(3), 0);
    EXPECT_EQ(fqslam_vsc_setTofStreamMode2(1), 0);
    fqslam_vsc_setVscType(1);
    EXPECT_EQ(c_vsc_register_rgb(), -1);
    EXPECT_EQ(c_vsc_register_tof(), -1);
    EXPECT_EQ(fqslam_vsc_unregisterRgbCallback(1), 0);
    EXPECT_EQ(fqslam_vsc_unregisterTofCallback(1), 0);
    EXPECT_TRUE(bus.controlTransfers().empty());
}

TEST_F(VscFlat, ACClientDrivesTheChannelOfADevicePluggedLater) {
    const int contexts = bus.contextsCreated();
    EmulatedUsbBus::DeviceId id = 0;
    ASSERT_EQ(initPlugging([&] { id = plugOne(); }), 0);
    EXPECT_EQ(bus.contextsCreated(), contexts + 1);
    EXPECT_FALSE(hidFace.writes(id).empty());  // the HID channel's bring-up
    EXPECT_EQ(requests(), std::vector<Request>{cameraControl(14, {14, 7, 2})});

    bus.clearControlTransfers();
    EXPECT_EQ(c_vsc_cam_control(0, 20, 15), 1);
    EXPECT_EQ(fqslam_vsc_setRgbResolution(3), 1);
    EXPECT_EQ(fqslam_vsc_setTofStreamMode2(2), 1);
    EXPECT_EQ(fqslam_vsc_camControl(nullptr), 0);
    EXPECT_EQ(requests(), (std::vector<Request>{cameraControl(3, {0, 20, 15}), cameraControl(3, {0, 33, 4}),
                                                cameraControl(5, {1, 0, 2})}));

    // A second init keeps the channel and builds no discovery object.
    EXPECT_EQ(c_vsc_init(0, 1), 0);
    EXPECT_EQ(bus.contextsCreated(), contexts + 1);

    ASSERT_EQ(c_vsc_register_rgb(), 1);
    ASSERT_EQ(c_vsc_register_tof(), 1);
    vsc::Header colour;
    colour.kind = 1;
    colour.time32 = 0x12345678;
    colour.wordA = 2;  // first camera, YUV420p
    colour.wordC = 4;
    colour.wordD = 2;
    const Bytes pixels = vsc::pattern(12, 5);
    bus.queuePayload(vsc::withHeader(colour, pixels));
    ASSERT_TRUE(bus.waitFor([] { return c_vsc_rgb_frames() == 1; }));
    const uint8_t rgbRecord[16] = {0, 0, 1, 0, 4, 0, 2, 0, 12, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    const fqslam_vsc_image_info rgbInfo = c_vsc_last_rgb();
    EXPECT_EQ(std::memcmp(&rgbInfo, rgbRecord, 16), 0);
    EXPECT_EQ(c_vsc_last_rgb_byte(), pixels[0]);

    // ToF frames of VSC type 1 carry type 4 and the 64-bit device time.
    fqslam_vsc_setVscType(1);
    vsc::Header depth;
    depth.kind = 2;
    depth.wordA = 4;
    depth.wordB = 2;
    depth.time64 = 0x100000042ull;
    bus.queuePayload(vsc::withHeader(depth, vsc::pattern(16, 1)));
    ASSERT_TRUE(bus.waitFor([] { return c_vsc_tof_frames() == 1; }));
    EXPECT_TRUE(sameInfo(c_vsc_last_tof(), fqslam_vsc_image_info{4, 0, 4, 2, 16, 0x42}));

    EXPECT_EQ(fqslam_vsc_unregisterRgbCallback(1), 1);
    EXPECT_EQ(fqslam_vsc_unregisterRgbCallback(1), 0);
    EXPECT_EQ(fqslam_vsc_unregisterTofCallback(1), 1);
}

// A JPEG whose device header holds `headerWidth` × `headerHeight` at bytes 459 and 471, big-endian,
// and whose frame segment says 320 × 240; `full` false gives one without the device header.
Bytes jpeg(bool full, uint16_t headerWidth = 640, uint16_t headerHeight = 480) {
    Bytes bytes = {0xFF, 0xD8};
    if (full) {
        bytes.insert(bytes.end(), {0xFF, 0xE1, 0x01, 0xF0});  // a 496-byte segment up to byte 500
        bytes.resize(500, 0x20);
        bytes[459] = static_cast<uint8_t>(headerWidth >> 8);
        bytes[460] = static_cast<uint8_t>(headerWidth);
        bytes[471] = static_cast<uint8_t>(headerHeight >> 8);
        bytes[472] = static_cast<uint8_t>(headerHeight);
    }
    bytes.insert(bytes.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03});
    bytes.resize(bytes.size() + 8, 0);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

TEST_F(VscFlat, AJpegFrameCarriesTheSizeOfTheDevicesImageHeader) {
    ASSERT_EQ(initPlugging([&] { plugOne(); }), 0);
    ASSERT_EQ(c_vsc_register_rgb(), 1);
    const Bytes full = jpeg(true);
    testing::internal::CaptureStdout();
    bus.queuePayload(vsc::withShortHeader(1, 9, full));
    ASSERT_TRUE(bus.waitFor([] { return c_vsc_rgb_frames() == 1; }));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, testing::HasSubstr("640 == 320\n480 == 240\n"));
    EXPECT_TRUE(sameInfo(c_vsc_last_rgb(),
                         fqslam_vsc_image_info{0, 2, 640, 480, static_cast<uint32_t>(full.size()), 9}));

    // Shorter than the device header: the frame's own size stays.
    const Bytes plain = jpeg(false);
    ASSERT_LT(plain.size(), 473u);
    bus.queuePayload(vsc::withShortHeader(1, 10, plain));
    ASSERT_TRUE(bus.waitFor([] { return c_vsc_rgb_frames() == 2; }));
    EXPECT_TRUE(sameInfo(c_vsc_last_rgb(),
                         fqslam_vsc_image_info{0, 2, 320, 240, static_cast<uint32_t>(plain.size()), 10}));
}

TEST_F(VscFlat, OfTwoDevicesOnlyOneGetsTheChannel) {
    EmulatedUsbBus::DeviceId first = 0;
    EmulatedUsbBus::DeviceId second = 0;
    ASSERT_EQ(initPlugging([&] {
                  first = plugOne(1, "SN0001");
                  second = plugOne(2, "SN0002");
              }),
              0);
    const bool firstBuilt = !hidFace.writes(first).empty();
    const bool secondBuilt = !hidFace.writes(second).empty();
    EXPECT_NE(firstBuilt, secondBuilt);
    EXPECT_EQ(bus.interfaces().claimed.size(), 1u);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(VscFlat, UninitThenInitBuildsANewDiscoveryAndChannel) {
    EmulatedUsbBus::DeviceId id = 0;
    ASSERT_EQ(initPlugging([&] { id = plugOne(); }), 0);
    pollClock.exemptParked(1000ms);  // the discovery thread ends when its object goes
    c_vsc_stop();
    EXPECT_EQ(c_vsc_register_rgb(), -1);
    EXPECT_TRUE(bus.interfaces().claimed.empty());
    bus.unplug(id);
    const int contexts = bus.contextsCreated();
    bus.clearControlTransfers();
    ASSERT_EQ(initPlugging([&] { plugOne(); }), 0);
    EXPECT_EQ(bus.contextsCreated(), contexts + 1);
    EXPECT_EQ(requests(), std::vector<Request>{cameraControl(14, {14, 7, 2})});
    EXPECT_EQ(c_vsc_register_rgb(), 1);
}

TEST_F(VscFlat, WithoutHidTheChannelIsBuiltOnTheUsbHandleAlone) {
    EmulatedUsbBus::DeviceId id = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(initPlugging([&] { id = plugOne(); }, false), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("VSC without HID support\n"));
    EXPECT_TRUE(hidFace.writes(id).empty());
    EXPECT_EQ(requests(), std::vector<Request>{cameraControl(14, {14, 7, 2})});
    EXPECT_EQ(c_vsc_cam_control(3, 7, 1), 1);
}

}  // namespace
}  // namespace wq::test
