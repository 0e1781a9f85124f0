// The fisheye resolution switch and the auto-exposure command on emulated devices: what is sent,
// what the video transport and the calibration become, and what a refused switch leaves alone.
#include "tests/sdk/fisheye_fixture.h"
#include "tests/support/hid_reports.h"

#include <limits>

namespace wq::test {
namespace {

// Calls the resolution switch and the exposure command and checks the exact HID reports, the
// transport's stored pixel count, the calibration in use and the log. A switch is checked first,
// then sent to the device, and only after the device's answer do transport and calibration follow,
// so a refusal or failed exchange leaves both as they were. The tests of accepted and refused
// switches start from a device that is already loaded with its call record cleared, so what they
// count belongs to the switch alone.
constexpr const char* kReset = "virtual bool wq::SlamImpl::reset()";


class FisheyeSwitch : public FisheyeFixture {
protected:
    // Stays null on the UVC channel; transport() uses this to decide which channel to ask.
    std::shared_ptr<PeekVsc> vsc;

    // A device whose flash holds a 2-camera calibration of `width` x `height` with a 2 ms shift and
    // whose resolution list is `list`; loaded before the test starts counting.
    void loaded(const std::vector<reports::FisheyeResolution>& list, const std::string& channel = "UVC",
                float width = 640, float height = 400) {
        bringUpWith(fourFisheyeBlock(1, 2, 2000, {ucmFlash(-0.05f, width, height), ucmFlash(0.06f, width, height)}),
                    channel);
        if (channel == "VSC") {
            // Replaces the driver's channel before any switch, so the mode is stored in the very
            // object that transport() reads.
            vsc = std::make_shared<PeekVsc>(bus, driver->hid());
            driver->setVsc(vsc);
        }
        // Must be set before the load: the switch tests expect no report besides the switch
        // command, so the list is requested no later than here.
        hid.setReply(id, {0xCA, 0x13, 0x00}, reports::fisheyeResolutions(list));
        // A failed ASSERT leaves only this helper, not the calling test, which goes on and reports
        // its own failures.
        ASSERT_EQ(cameras()->calibrationEx().size(), 2u);
        hid.clearCalls(id);
        logs->clear();
    }

    // Both channels store the resolution as a pixel count: 640 x 400 is 256000 and 1280 x 800 is
    // 1024000.
    int transport() const { return vsc ? vsc->resolutionMode() : driver->uvc()->stereoResolutionMode(); }
    // Goes through calibrationEx, so on an unloaded object it would itself read the device.
    int currentWidth() { return cameras()->calibrationEx().front().camerasModel.front()->width(); }
};

const std::vector<reports::FisheyeResolution> kTwoModes = {{640, 400, kAvailable | kNative | kCurrent},
                                                           {1280, 800, kAvailable}};

TEST_F(FisheyeSwitch, ModeThreeTellsDeviceTransportCalibrationAndSlam) {
    loaded(kTwoModes);
    ASSERT_EQ(transport(), 256000);
    ASSERT_TRUE(cameras()->setResolutionMode(FisheyeCamerasEx::RESOLUTION_HIGH));
    // Mode 3 is sent as command byte 1 and the medium mode below as 0, so the enum value never
    // goes out directly.
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({0x02, 0xAB, 0xCD, 0x01})});
    EXPECT_EQ(transport(), 1024000);
    // The active list must be the one stored for the new resolution; the shift checked below does
    // not depend on the resolution and stays 2000.
    expectSameCalibrations(cameras()->calibrationEx(), cameras()->calibrationsPerResolution().at(FisheyeCamerasEx::RESOLUTION_HIGH));
    EXPECT_EQ(currentWidth(), 1280);
    EXPECT_EQ(cameras()->imuFisheyeTimeShiftUs(), 2000);
    EXPECT_EQ(logs->count(spdlog::level::info, kReset), 3);
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "Fisheye resolution mode set to 3 (set FE hid cmd mode: 1)."));

    // Without this the second comparison would also see the report of the first switch.
    hid.clearCalls(id);
    ASSERT_TRUE(cameras()->setResolutionMode(FisheyeCamerasEx::RESOLUTION_MEDIUM));
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({0x02, 0xAB, 0xCD, 0x00})});
    EXPECT_EQ(transport(), 256000);
    EXPECT_EQ(currentWidth(), 640);
}

TEST_F(FisheyeSwitch, TheVscChannelGetsTheImageSize) {
    loaded(kTwoModes, "VSC");
    ASSERT_EQ(transport(), 256000);
    ASSERT_TRUE(cameras()->setResolutionMode(FisheyeCamerasEx::RESOLUTION_HIGH));
    EXPECT_EQ(transport(), 1024000);
}

// Every refusal comes before the device is told: nothing is sent, and transport and calibration
// stay as they were.
struct RefusedRow {
    const char* name;
    std::vector<reports::FisheyeResolution> list;
    float width, height;
    // A plain int, so that rows can pass 1 and 4, which the switch does not support; the test
    // casts it to the enum.
    int mode;
    const char* logLine;
};

class FisheyeRefusedSwitch : public FisheyeSwitch, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(FisheyeRefusedSwitch, SendsNothing) {
    const RefusedRow& row = GetParam();
    loaded(row.list, "UVC", row.width, row.height);
    // Taken after loading, because the starting value depends on the row's image size.
    const int transportBefore = transport();
    EXPECT_FALSE(cameras()->setResolutionMode(static_cast<FisheyeCamerasEx::ResolutionMode>(row.mode)));
    EXPECT_TRUE(hid.writes(id).empty());
    EXPECT_TRUE(logs->contains(spdlog::level::err, row.logLine)) << row.logLine;
    EXPECT_EQ(transport(), transportBefore);
    EXPECT_EQ(currentWidth(), int(row.width));
    EXPECT_EQ(logs->count(spdlog::level::info, kReset), 0);
}

// The rows fail at different stages: an unsupported mode number, a supported mode missing from the
// device's list, and a listed mode the transport cannot take, since 800 x 600 gives 480000 pixels.
INSTANTIATE_TEST_SUITE_P(
    Device, FisheyeRefusedSwitch,
    ::testing::Values(
        RefusedRow{"Mode1", kTwoModes, 640, 400, 1,
                   "Cannot set fisheyes camera resolution: not supported resolution mode 1"},
        RefusedRow{"Mode4", kTwoModes, 640, 400, 4,
                   "Cannot set fisheyes camera resolution: not supported resolution mode 4"},
        RefusedRow{"ModeNotInTheTable", {{640, 400, kAvailable | kNative | kCurrent}}, 640, 400, 3,
                   "The requested FE resolution mode (3) is not supported"},
        RefusedRow{"Pixels480000", {{800, 600, kAvailable | kNative | kCurrent}}, 800, 600, 2,
                   "Cannot change [UVC] FE resolution mode 480000."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FisheyeSwitch, AFailedExchangeLeavesTransportAndCalibration) {
    loaded(kTwoModes);
    // The command goes out but gets no reply. Since the device may not have switched, the host
    // side must keep the old size.
    hid.fail(id, {0xAB, 0xCD}, HidFault::NoReply);
    EXPECT_FALSE(cameras()->setResolutionMode(FisheyeCamerasEx::RESOLUTION_HIGH));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Cannot set fisheyes camera resolution mode 3"));
    EXPECT_EQ(transport(), 256000);
    EXPECT_EQ(currentWidth(), 640);
}

// Covers three devices without a usable table: one lacking the switch feature, one whose block
// announces two cameras but holds none, and a virtual one.
TEST_F(FisheyeSwitch, WithoutTheFeatureOrATableNothingHappens) {
    DriverSpec spec;
    spec.features = feature::stereo;
    driver = bringUp(spec, &id);
    EXPECT_FALSE(std::static_pointer_cast<FisheyeCamerasImpl>(driver->deviceImpl()->fisheyeCameras())
                     ->setResolutionMode(FisheyeCamerasEx::RESOLUTION_HIGH));
    EXPECT_TRUE(hid.writes(id).empty()) << "not even the calibration is read";

    // The feature, but a calibration the device cannot deliver: no table.
    bringUpWith(fourFisheyeBlock(1, 2, 0, {}));
    EXPECT_FALSE(cameras()->setResolutionMode(FisheyeCamerasEx::RESOLUTION_HIGH));
    // Looks only for the switch command, because this device has the feature and the attempt to
    // load its calibration does send requests.
    EXPECT_TRUE(writesStartingWith(id, {0x02, 0xAB, 0xCD}).empty());

    const auto virtualCameras =
        std::static_pointer_cast<FisheyeCamerasImpl>(virtualDriver()->deviceImpl()->fisheyeCameras());
    EXPECT_FALSE(virtualCameras->setResolutionMode(FisheyeCamerasEx::RESOLUTION_HIGH));
}

// ---- auto exposure ---------------------------------------------------------------------------

TEST_F(FisheyeSwitch, ExposureSendsItsNineBytesAndDrainsTheReply) {
    bringUpWith({});
    // The first two arguments are cut to their low byte: 0x1FF gives FF and -1 gives FF. The third
    // is multiplied by 3.90625, rounded and cut the same way, so 100 gives 390.625, then 391, then
    // 87. A huge finite value such as 1e30 is accepted and sent as 0.
    const struct {
        int a, b;
        float t;
        Bytes sent;
    } rows[] = {
        {1, 8, 10.0f, {0x02, 0xE3, 0x22, 0x01, 0x00, 0x0C, 0x08, 0x32, 0x27}},  // round(39.0625)
        {1, 8, 100.0f, {0x02, 0xE3, 0x22, 0x01, 0x00, 0x0C, 0x08, 0x32, 0x87}},  // 391 = 0x187
        {0x1FF, -1, -1.0f, {0x02, 0xE3, 0x22, 0xFF, 0x00, 0x0C, 0xFF, 0x32, 0xFC}},  // round(-3.90625) = -4
        {0, 0, 1e30f, {0x02, 0xE3, 0x22, 0x00, 0x00, 0x0C, 0x00, 0x32, 0x00}},
    };
    for (const auto& row : rows) {
        hid.clearCalls(id);
        EXPECT_TRUE(cameras()->setExposure(row.a, row.b, row.t));
        const auto calls = hid.calls(id);
        // Exactly two calls in this order: the write, then a read of the reply.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, HidCall::Write);
        EXPECT_EQ(calls[0].bytes, report(row.sent));
        EXPECT_EQ(calls[1].kind, HidCall::GetInputReport);
        EXPECT_EQ(calls[1].requested, 63u);
    }
}

TEST_F(FisheyeSwitch, RefusedOrFailedExposures) {
    bringUpWith({});
    // NaN and infinity are refused before any HID call, unlike 1e30 above.
    EXPECT_FALSE(cameras()->setExposure(1, 8, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(cameras()->setExposure(1, 8, std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(hid.calls(id).empty());

    hid.fail(id, {0xE3, 0x22}, HidFault::WriteFails);
    EXPECT_FALSE(cameras()->setExposure(1, 8, 10.0f));
    const auto calls = hid.calls(id);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, HidCall::GetInputReport) << "the reply is drained whatever the write gave";

    // Without HID the exposure call returns false, whereas loading the calibration in that state
    // throws.
    driver->setHid(nullptr);
    EXPECT_FALSE(cameras()->setExposure(1, 8, 10.0f));
}

}  // namespace
}  // namespace wq::test
