// The device object's operations on the emulated device: the bytes each sends, what it answers
// when its driver, channel or stream is missing, and the calibration gating.
#include "tests/sdk/device_fixture.h"

#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/streams/tof_camera_impl.h"
#include "slam/calibration/imu_calibration.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

namespace wq::test {
namespace {

using namespace std::chrono_literals;
using Level = spdlog::level::level_enum;
using DeviceId = EmulatedUsbBus::DeviceId;
using UBytes = std::vector<unsigned char>;

// The id kept here addresses the emulated HID device: recorded writes, scripted replies and
// injected faults are all looked up by it, so it has to match the device a check is about.
class DeviceOperations : public DeviceFixture {
protected:
    DeviceId id = 0;

    // Each call overwrites id. A test that brings up a second device but still wants to script the
    // first one calls bringUp without &id instead.
    std::shared_ptr<DeviceImpl> device(const DriverSpec& spec) { return bringUp(spec, &id)->deviceImpl(); }

    // The 26-byte camera control blocks the VSC channel sent, in order.
    std::vector<Bytes> controlBlocks() const {
        std::vector<Bytes> blocks;
        for (const ControlRecord& record : bus.controlTransfers()) {
            // A wrong request code is reported without ending the loop, so the caller still gets
            // the blocks to compare.
            EXPECT_EQ(record.request, 0x12);
            blocks.push_back(record.data);
        }
        return blocks;
    }
};

// The third argument limits the comparison to that many elements. Where a list is shorter than the
// limit, the two must match in full: three against four with 4 is false, three against itself with
// 10 is true. Zero or a negative limit compares nothing and gives true.
TEST(Vsame, ComparesThePrefixAndNeverReadsPastEitherList) {
    const UBytes three{1, 2, 3};
    const UBytes four{1, 2, 3, 4};
    const struct {
        UBytes a, b;
        int n;
        bool same;
    } rows[] = {
        {three, four, 3, true},   {three, four, 4, false},  {three, four, 0, true},  {three, four, -5, true},
        {four, three, 4, false},  {four, UBytes{1, 2, 3, 5}, 3, true}, {four, UBytes{1, 2, 3, 5}, 4, false},
        {three, three, 10, true}, {UBytes{}, UBytes{}, 2, true},       {UBytes{1}, UBytes{2}, 1, false},
        {UBytes{}, three, 1, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vsame(row.a, row.b, row.n), row.same) << row.a.size() << " " << row.b.size() << " " << row.n;
    }
}

TEST_F(DeviceOperations, CameraControlsMapTheCameraAndSendTheArguments) {
    // The VSC channel has to exist here, because the blocks under test leave through it as USB
    // control transfers.
    const auto d = device({.features = feature::rgb, .feChannel = "VSC"});
    // The camera number is translated into the first byte of the block rather than copied: camera
    // 9 goes out as 2 and camera 23 as 3, while 7 happens to stay 7.
    const struct {
        uint8_t camera;
        uint8_t selector;
    } rows[] = {{3, 0}, {5, 1}, {9, 2}, {23, 3}, {7, 7}};
    for (const auto& row : rows) {
        bus.clearControlTransfers();
        DeviceSetting setting;
        // The command word carries the operation in its low byte, the class 3 in bits 16 to 23 and
        // the camera in the top byte. Camera 9 gives 0x09030010, and the block then starts with 2,
        // 0x10.
        setting.cmd = 0x10u | (3u << 16) | (uint32_t{row.camera} << 24);
        // All 24 argument bytes differ, 0xA0 to 0xB7, so a shifted, swapped or dropped byte shows.
        // With the two leading bytes they fill the 26-byte block.
        for (int k = 0; k < 24; ++k) {
            setting.args[k] = static_cast<uint8_t>(0xA0 + k);
        }
        EXPECT_TRUE(d->control(setting));
        Bytes expected{row.selector, 0x10};
        expected.insert(expected.end(), setting.args.begin(), setting.args.end());
        EXPECT_EQ(controlBlocks(), std::vector<Bytes>{expected}) << int(row.camera);
    }

    bus.clearControlTransfers();
    DeviceSetting otherClass;
    // This word differs from an accepted one in its class byte, 2 instead of 3. It is refused
    // before a transfer is made, and the log prints it without the leading zero.
    otherClass.cmd = 0x05020010;
    EXPECT_FALSE(d->control(otherClass));
    EXPECT_TRUE(logs->contains(Level::err, "Unsupported cmd: 0x5020010"));
    EXPECT_TRUE(controlBlocks().empty());
}

TEST_F(DeviceOperations, CameraControlsNeedTheVscChannelExceptOnTheVirtualDevice) {
    const auto d = device({.features = feature::edge});
    DeviceSetting setting;
    // Camera 5 and class 3 form a command the table above accepts, so the refusal can come from
    // the absent channel alone.
    setting.cmd = 0x05030010;
    EXPECT_FALSE(d->control(setting));
    EXPECT_TRUE(logs->contains(Level::err, "No VSC channel for camera control"));
    // A virtual device and an object without a driver both report success although nothing is
    // sent, which the empty transfer list below confirms.
    EXPECT_TRUE(virtualDriver()->deviceImpl()->control(setting));
    EXPECT_TRUE(DeviceImpl(nullptr, "v").control(setting));
    EXPECT_TRUE(bus.controlTransfers().empty());
}

TEST_F(DeviceOperations, SyncWritesItsReportAndReadsNoReply) {
    const auto d = device({});
    EXPECT_TRUE(d->enableSync(true));
    EXPECT_TRUE(d->enableSync(false));
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{report({2, 0xFE, 0x60, 1}), report({2, 0xFE, 0x60, 0})}));
    int replies = 0;
    // The list of writes would not show an additional read, so the full call record is searched
    // for input report requests.
    for (const auto& call : hid.calls(id)) {
        replies += call.kind == HidCall::GetInputReport;
    }
    EXPECT_EQ(replies, 0);
    // Without a driver the answer is false here, whereas control() answers true in the same
    // situation.
    EXPECT_FALSE(DeviceImpl(nullptr, "v").enableSync(true));
}

TEST_F(DeviceOperations, HidExchangesRefuseBadRequestsAndReportFailedTransfers) {
    const auto d = device({});
    // The reply starts with old content to show that an exchange replaces it instead of appending
    // to it.
    UBytes reply{9, 9};
    ASSERT_TRUE(d->hidWriteAndRead(UBytes{2, 0x71, 0x72}, reply));
    // The emulated device echoes the request with report number 1 in place of 2, which is what
    // lets the tests match a reply to its request.
    EXPECT_EQ(reply, UBytes(report({1, 0x71, 0x72})));
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({2, 0x71, 0x72})});

    // Dropping the earlier write lets the check for no writes below cover just the two refused
    // requests.
    hid.clearCalls(id);
    EXPECT_FALSE(d->hidWriteAndRead(UBytes{}, reply));
    EXPECT_TRUE(reply.empty());
    // The request length is bounded on both sides: empty and 129 bytes are refused before the
    // device is touched, 128 bytes go through. A refused request also leaves the reply empty, not
    // holding the previous one.
    EXPECT_FALSE(d->hidWriteAndRead(UBytes(129, 2), reply));
    EXPECT_EQ(logs->count(Level::err, "Failed to write HID"), 2);
    EXPECT_TRUE(hid.writes(id).empty());
    EXPECT_TRUE(d->hidWriteAndRead(UBytes(128, 2), reply));

    hid.fail(id, {0x73}, HidFault::NoReply, 1);
    EXPECT_FALSE(d->hidWriteAndRead(UBytes{2, 0x73}, reply));
    EXPECT_EQ(logs->count(Level::err, "Failed to read HID"), 1);
    hid.fail(id, {0x74}, HidFault::WriteFails, 1);
    EXPECT_FALSE(d->hidWriteAndRead(UBytes{2, 0x74}, reply));
    // The count of three is made of the two refused requests above and this failed transfer, as
    // they share one message.
    EXPECT_EQ(logs->count(Level::err, "Failed to write HID"), 3);

    DeviceImpl unbound(nullptr, "v");
    logs->clear();
    EXPECT_FALSE(unbound.hidWriteAndRead(UBytes{2, 0x71}, reply));
    // An object without a driver refuses quietly, so callers have just the return value to go by.
    EXPECT_TRUE(logs->lines().empty());
}

TEST_F(DeviceOperations, EachExchangeGetsItsOwnReplyWhileOtherCommandsRunOnTheChannel) {
    const auto driver = bringUp({.features = feature::edge}, &id);
    const auto d = driver->deviceImpl();
    const auto channel = driver->hid();
    // The expected features are read while the channel is idle, which makes any later difference a
    // sign of replies getting mixed up between threads.
    const FqSlam::Features expected = channel->getFeatures();
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (uint8_t t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The other captures are references, which hold since all threads are joined
        // before the test returns.
        threads.emplace_back([&, t] {
            UBytes reply;
            for (int i = 0; i < 200 && !failed; ++i) {
                // The second byte names the thread (0x30 to 0x33) and the third the iteration,
                // which stays below 200 and so fits a byte. Together they make each request
                // distinct, and the echoed reply shows whose it is.
                const UBytes request{2, static_cast<unsigned char>(0x30 + t), static_cast<unsigned char>(i)};
                // The call is tested first, so the reply is indexed after a successful exchange
                // and not when it may be empty.
                if (!d->hidWriteAndRead(request, reply) || reply[1] != request[1] || reply[2] != request[2]) {
                    failed = true;
                }
            }
        });
    }
    // A different kind of exchange runs on the same channel at the same time, so the raw requests
    // also compete with the driver's own commands.
    threads.emplace_back([&] {
        for (int i = 0; i < 200 && !failed; ++i) {
            if (channel->getFeatures() != expected) {
                failed = true;
            }
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(failed);
}

TEST_F(DeviceOperations, TheTofSensorIsAskedUntilTheDeviceAnswers) {
    const auto d = device({.features = feature::tof, .feChannel = "VSC"});
    const auto tof = std::static_pointer_cast<TofCameraImpl>(d->tofCamera());
    // The scripted reply names command 0x58 while 0x59 was asked, so it does not count as an
    // answer to the vendor query.
    hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x58});
    EXPECT_EQ(d->getTofVendor(), DeviceImpl::TOF_VENDOR_UNKNOWN);
    EXPECT_EQ(d->getTofType(), -1);
    // Only vendor 0 is the default family: an unanswered query counts as the other family.
    EXPECT_EQ(tof->getManufacturer(), TofCamera::Sony);
    EXPECT_EQ(tof->getResolution(), TofCamera::VGA);
    // Four questions were asked above, two on the device and two on its stream, and each sent a
    // query of its own: a missing answer is not remembered as a result.
    EXPECT_EQ(writesStartingWith(id, {2, 0xFE, 0x59}).size(), 4u);


    // This bring-up moves id to the second device, so the reply set next and the writes counted
    // below belong to it and not to the first.
    const auto sony = device({.features = feature::tof, .feChannel = "VSC", .serial = "SN-SONY"});
    const auto sonyTof = std::static_pointer_cast<TofCameraImpl>(sony->tofCamera());
    // After the three header bytes comes the vendor, 0x10 for Sony, and then the type, 5. Both
    // getters are served by this one reply, hence the single write expected below.
    hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, 0x10, 0x05});
    EXPECT_EQ(sony->getTofVendor(), DeviceImpl::TOF_VENDOR_SONY);
    EXPECT_EQ(sony->getTofType(), 5);
    EXPECT_EQ(writesStartingWith(id, {2, 0xFE, 0x59}), std::vector<Bytes>{report({2, 0xFE, 0x59})});
    EXPECT_TRUE(logs->contains(Level::debug, "tof type: 16 5"));
    // The stream asks the device object each time; the answer is kept there.
    EXPECT_EQ(sonyTof->getManufacturer(), TofCamera::Sony);
    EXPECT_EQ(sonyTof->getResolution(), TofCamera::VGA);
    EXPECT_EQ(writesStartingWith(id, {2, 0xFE, 0x59}).size(), 1u);
}

TEST_F(DeviceOperations, TheOtherTofFamilyAndUnknownVendorBytes) {
    const struct {
        uint8_t vendorByte;
        DeviceImpl::TofVendor vendor;
    } rows[] = {{0x20, DeviceImpl::TOF_VENDOR_DEFAULT}, {0x30, DeviceImpl::TOF_VENDOR_UNKNOWN}};
    for (const auto& row : rows) {
        // The serial is built from the vendor byte in decimal, SN-32 and SN-48, so the second row
        // gets a new device and not the answer kept by the first.
        const auto d = device({.serial = "SN-" + std::to_string(row.vendorByte)});
        hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, row.vendorByte, 0x07});
        EXPECT_EQ(d->getTofVendor(), row.vendor);
        EXPECT_EQ(d->getTofType(), 7);
    }
}

TEST_F(DeviceOperations, TheCustomerFlashAreaIsReadWhole) {
    const auto d = device({});
    Bytes area(58, 0);
    const std::string text = "customer";
    std::copy(text.begin(), text.end(), area.begin());
    hid.setFlash(id, 0x24, area);
    // The text is not cut at the first zero: the result has all 58 characters, the 8 of the word
    // followed by 50 zero characters.
    EXPECT_EQ(d->getCustomizeFlash48BytesArray1(), std::string(area.begin(), area.end()));
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({2, 0xFD, 0x66, 0x02, 0x24})});
    EXPECT_TRUE(logs->contains(Level::info, "hid write and read successfully"));

    // A reply with the wrong header gives an empty string, the same result as having no driver, so
    // the log is what tells the two apart.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x24}, HidFault::WrongHeader, 1);
    EXPECT_EQ(d->getCustomizeFlash48BytesArray1(), "");
    EXPECT_TRUE(logs->contains(Level::err, "hid read failed"));
    EXPECT_EQ(DeviceImpl(nullptr, "v").getCustomizeFlash48BytesArray1(), "");
}

TEST_F(DeviceOperations, TheCustomerFlashWriteNeedsAFreshPrepare) {
    const auto d = device({});
    // The text fills the area exactly, which makes it the longest one accepted.
    const std::string text(58, 'z');
    const auto written = [&] { return writesStartingWith(id, {2, 0xFD, 0x66, 0x01, 0x24}).size(); };

    // No prepare.
    EXPECT_FALSE(d->setCustomizeFlash48BytesArray1("abc"));
    EXPECT_EQ(logs->count(Level::debug, "Forget to call prepare method or timeout"), 1);
    // Prepared 4 s before.
    d->setDeviceOffsetStatus();
    clock.setNow(clock.now_us() + 4'000'000);
    EXPECT_FALSE(d->setCustomizeFlash48BytesArray1("abc"));
    EXPECT_EQ(logs->count(Level::debug, "Forget to call prepare method or timeout"), 2);
    EXPECT_EQ(written(), 0u);

    // Within 3 s: written, followed by the 2 s pause; then the window is closed.
    d->setDeviceOffsetStatus();
    // Exactly 3 s after the prepare is still inside the window, while the 4 s above were outside.
    clock.setNow(clock.now_us() + 3'000'000);
    EXPECT_TRUE(d->setCustomizeFlash48BytesArray1(text));
    // Five command bytes and 58 text bytes make 63, so the expected report is written out in full
    // here.
    Bytes expected{2, 0xFD, 0x66, 0x01, 0x24};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(writesStartingWith(id, {2, 0xFD, 0x66, 0x01, 0x24}), std::vector<Bytes>{expected});
    EXPECT_EQ(hid.flash(id, 0x24), Bytes(text.begin(), text.end()));
    // The pause runs on the test clock, which records the requested length.
    EXPECT_EQ(clock.sleepCount(2s), 1);
    EXPECT_FALSE(d->setCustomizeFlash48BytesArray1("abc"));
    EXPECT_EQ(written(), 1u);

    // A longer text is refused before anything is sent, and the window stays open.
    d->setDeviceOffsetStatus();
    EXPECT_FALSE(d->setCustomizeFlash48BytesArray1(std::string(59, 'y')));
    EXPECT_TRUE(logs->contains(Level::err, "Customize flash text of 59 bytes exceeds 58"));
    EXPECT_EQ(written(), 1u);
    EXPECT_TRUE(d->setCustomizeFlash48BytesArray1("short"));
    // A shorter text is filled up with zeros to the whole area. The 58 letters stored earlier must
    // be gone, not just the first five of them.
    Bytes stored(58, 0);
    std::copy_n("short", 5, stored.begin());
    EXPECT_EQ(hid.flash(id, 0x24), stored);

    // A failed exchange keeps the window open.
    d->setDeviceOffsetStatus();
    hid.fail(id, {0xFD, 0x66, 0x01}, HidFault::WriteFails, 1);
    EXPECT_FALSE(d->setCustomizeFlash48BytesArray1("again"));
    EXPECT_TRUE(logs->contains(Level::err, "hid read failed"));
    // This second attempt works without another prepare, which is the proof that the failed one
    // did not use the window up.
    EXPECT_TRUE(d->setCustomizeFlash48BytesArray1("again"));
}

TEST_F(DeviceOperations, StereoModeOverUvcSelectsTheFrameLayout) {
    const auto driver = bringUp({.features = feature::stereo | feature::mixed}, &id);
    const auto d = driver->deviceImpl();
    // The last row passes a number none of the other rows uses. It is accepted, and selects the
    // same layout as asking for nothing.
    const struct {
        StereoMode mode;
        FqSlam::UVC::StereoMode layout;
    } rows[] = {{STEREO_IMAGES, FqSlam::UVC::IMAGES},
                {STEREO_IMAGES_AND_KEYPOINTS, FqSlam::UVC::IMAGES_AND_DATA},
                {STEREO_KEYPOINTS, FqSlam::UVC::DATA},
                {STEREO_NOTHING, FqSlam::UVC::NONE},
                {static_cast<StereoMode>(9), FqSlam::UVC::NONE}};
    for (const auto& row : rows) {
        EXPECT_TRUE(d->setFeMode(row.mode));
        EXPECT_EQ(driver->uvc()->stereoMode(), row.layout) << int(row.mode);
        EXPECT_TRUE(logs->contains(Level::debug, fmt::format("Set wq::StereoMode to {}.", int(row.mode))));
    }
    // With the UVC channel chosen, the mode is a setting on the host side channel and no camera
    // control goes out.
    EXPECT_TRUE(bus.controlTransfers().empty());

    // A real device without a usable stereo channel answers false, whether the UVC channel is
    // absent or another channel name is configured. An object without a driver answers true.
    const auto withoutUvc = bringUp({.features = feature::stereo, .serial = "SN-2", .uvc = false})->deviceImpl();
    EXPECT_FALSE(withoutUvc->setFeMode(STEREO_IMAGES));
    EXPECT_FALSE(bringUp({.feChannel = "USB", .serial = "SN-3"})->deviceImpl()->setFeMode(STEREO_IMAGES));
    EXPECT_TRUE(DeviceImpl(nullptr, "v").setFeMode(STEREO_IMAGES));
}

TEST_F(DeviceOperations, StereoModeOverVscSetsTheUvcModeAndSendsTheStereoControl) {
    const auto d = device({.features = feature::stereo | feature::rgb, .feChannel = "VSC"});
    // The two encodings differ: the UVC mode is 1 for plain images and 3 for everything else,
    // while the control argument still tells images with keypoints (3) from keypoints alone (2).
    // Asking for nothing sends the same pair as keypoints alone.
    const struct {
        StereoMode mode;
        uint8_t uvcMode;
        uint8_t argument;
    } rows[] = {{STEREO_IMAGES, 1, 1}, {STEREO_IMAGES_AND_KEYPOINTS, 3, 3}, {STEREO_KEYPOINTS, 3, 2},
                {STEREO_NOTHING, 3, 2}};
    for (const auto& row : rows) {
        // Both records are emptied for each row, since the checks below expect exactly one mode
        // report and one control block.
        hid.clearCalls(id);
        bus.clearControlTransfers();
        EXPECT_TRUE(d->setFeMode(row.mode));
        const auto modes = writesStartingWith(id, {2, 0x19, 0x95});
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(modes[0][4], row.uvcMode);
        // The block holds 14, 7 and the argument, and the remaining 23 bytes have to be zero.
        Bytes block(26, 0);
        block[0] = 14;
        block[1] = 7;
        block[2] = row.argument;
        EXPECT_EQ(controlBlocks(), std::vector<Bytes>{block}) << int(row.mode);
    }
    // Both steps run; the result needs both.
    bus.failControl(1, LIBUSB_ERROR_PIPE);
    EXPECT_FALSE(d->setFeMode(STEREO_IMAGES));
    hid.fail(id, {0x19, 0x95}, HidFault::WriteFails, 1);
    bus.clearControlTransfers();
    EXPECT_FALSE(d->setFeMode(STEREO_IMAGES));
    EXPECT_EQ(bus.controlTransfers().size(), 1u);
}

TEST_F(DeviceOperations, EdgeImuSettingsGoToTheEdgeChannel) {
    const auto d = device({.features = feature::edge});
    EXPECT_TRUE(d->setImuMode(4));
    EXPECT_TRUE(d->setImuOffset(12));
    EXPECT_TRUE(d->setEdgePrediction(3));
    // The three setters share one command, each filling its own field, so the reports are told
    // apart by their order.
    const auto fusion = writesStartingWith(id, {2, 0xE4, 0x23});
    ASSERT_EQ(fusion.size(), 3u);
    EXPECT_EQ(fusion[0][3], 4);
    // The value is sent in tenths, low byte first: 12 becomes 120, bytes 0x78 and 0x00. The
    // prediction of 3 becomes 30 in the two bytes that follow.
    EXPECT_EQ(fusion[1][5] | fusion[1][6] << 8, 120);  // tenths
    EXPECT_EQ(fusion[2][7] | fusion[2][8] << 8, 30);

    const auto withoutEdge = bringUp({.serial = "SN-2"})->deviceImpl();
    EXPECT_FALSE(withoutEdge->setImuMode(1));
    EXPECT_FALSE(withoutEdge->setImuOffset(1));
    EXPECT_FALSE(withoutEdge->setEdgePrediction(1));
    DeviceImpl unbound(nullptr, "v");
    EXPECT_FALSE(unbound.setImuMode(1));
}

TEST_F(DeviceOperations, TheTofIrSwitchNeedsTheVscChannel) {
    const auto d = device({.features = feature::tof, .feChannel = "VSC"});
    EXPECT_TRUE(d->setTofIrEnabled(true));
    EXPECT_TRUE(d->setTofIrEnabled(false));
    // The channel is a condition for the switch but does not carry it: the command travels as a
    // HID report whose last byte is 1 for on and 0 for off.
    EXPECT_EQ(hid.writes(id),
              (std::vector<Bytes>{report({2, 0x10, 0xF5, 0x02, 1}), report({2, 0x10, 0xF5, 0x02, 0})}));
    hid.fail(id, {0x10, 0xF5}, HidFault::WriteFails, 1);
    EXPECT_FALSE(d->setTofIrEnabled(true));

    const auto withoutVsc = bringUp({.serial = "SN-2"})->deviceImpl();
    EXPECT_FALSE(withoutVsc->setTofIrEnabled(true));
    EXPECT_TRUE(logs->contains(Level::err, "No VSC, cannot set IR mode of ToF camera."));
}

TEST_F(DeviceOperations, OperationsNotOfferedThrowTheirSignature) {
    const auto d = device({});
    UBytes reply;
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"sleep", [&] { d->sleep(1); }},
        {"wakeup", [&] { d->wakeup(); }},
        {"uvcWriteAndRead", [&] { d->uvcWriteAndRead({1}, reply); }},
        {"vscWriteAndRead", [&] { d->vscWriteAndRead({1}, reply); }},
        {"enableImuInput", [&] { d->enableImuInput(); }},
        {"disableImuInput", [&] { d->disableImuInput(); }},
        {"setEyetrackingCalibration", [&] { d->setEyetrackingCalibration({}); }},
    };
    for (const auto& [name, call] : rows) {
        try {
            call();
            // This failure does not stop the loop, so one operation that returns normally does not
            // hide the rows after it.
            ADD_FAILURE() << name << " did not throw";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // The opening parenthesis belongs to the search text, so a longer method name that
            // merely begins with the same letters does not match.
            EXPECT_NE(text.find(std::string("wq::DeviceImpl::") + name + "("), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with(": Not implementd yet.")) << text;
        }
    }
    // The write counterpart of the last row answers false instead of throwing.
    EXPECT_FALSE(d->writeEyetrackingCalibration({}));
}

// Real or virtual devices, with or without the streams the calibrations need.
TEST_F(DeviceOperations, CalibrationsAreGatedByTheirStreamsAndWrittenBeforeTheyAreSet) {
    // Four objects cover the cases: a real device with the streams, a real one without them, a
    // virtual device, and an object that has no driver at all.
    const auto full = device({.features = feature::stereo | feature::rgb | feature::tof, .feChannel = "VSC"});
    const auto bare = bringUp({.serial = "SN-2"})->deviceImpl();
    const auto virtualDevice = virtualDriver()->deviceImpl();
    DeviceImpl unbound(nullptr, "v");
    ImuSensorCalibration calibration;
    std::vector<CalibrationEx> list(1);
    list[0].pose.translation = {1, 2, 3};
    std::vector<CalibrationEx> out;
    // Starting from a value no case expects makes a getter that leaves the offset untouched
    // visible.
    double offset = -1;

    // IMU: a real device needs a calibration in its stream; a virtual one reads its file.
    EXPECT_FALSE(full->getImuCalibration(calibration));
    EXPECT_FALSE(full->setImuCalibration(calibration));
    ImuSensorCalibration held;
    // An offset model: identity rotation-scale, no bias, 25 °C, unit gains.
    std::vector<float> values(28, 0.f);
    for (int half : {0, 14}) {
        values[half + 0] = values[half + 4] = values[half + 8] = 1.f;
        values[half + 12] = 298.15f;
        values[half + 13] = 1.f;
    }
    fq::ImuCalibrationBuffer buffer(112);
    std::memcpy(buffer.data(), values.data(), buffer.size());
    held.model = fq::ImuCalibration::create_from_buffer(buffer);
    // Without a model the calibration would count as undefined, and the checks that follow would
    // be refused for the wrong reason.
    ASSERT_NE(held.model, nullptr);
    std::static_pointer_cast<ImuSensorImpl>(full->imuSensor())->setCalibration(held);
    EXPECT_TRUE(full->getImuCalibration(calibration));
    // The pointers are compared, not the contents: the getter hands out the model held by the
    // stream.
    EXPECT_EQ(calibration.model, held.model);
    // An undefined calibration is refused; the one held stays.
    EXPECT_FALSE(full->setImuCalibration(ImuSensorCalibration{}));
    EXPECT_EQ(std::static_pointer_cast<ImuSensorImpl>(full->imuSensor())->calibration()->model, held.model);
    // With no real device behind them, reading and setting succeed but writing is refused, as
    // there is no flash to write to.
    for (DeviceImpl* d : {virtualDevice.get(), &unbound}) {
        EXPECT_TRUE(d->getImuCalibration(calibration));
        EXPECT_TRUE(d->setImuCalibration(held));
        EXPECT_FALSE(d->writeImuCalibration(held));
    }
    // Written to the device's flash, verified, then held.
    EXPECT_TRUE(full->writeImuCalibration(held));

    // Fisheye: list and offset (s) round-trip; 50000 µs or more installs 0; an empty list makes the
    // next read ask the device, whose flash holds nothing.
    EXPECT_TRUE(full->setFisheyeCalibration(list, 125e-6));
    EXPECT_TRUE(full->getFisheyeCalibration(out, offset));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pose.translation, list[0].pose.translation);
    EXPECT_EQ(offset, 125e-6);
    EXPECT_EQ(full->getImuFisheyeTimestampOffset(), 125e-6);
    // 0.05 s is exactly 50000 µs, the first value that is replaced by 0, while the 125 µs above
    // are kept.
    EXPECT_TRUE(full->setFisheyeCalibration({}, 0.05));
    EXPECT_TRUE(full->getFisheyeCalibration(out, offset));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(offset, 0.0);
    // Setting works on this device, yet the write answers false, so the result of one says nothing
    // about the other.
    EXPECT_FALSE(full->writeFisheyeCalibration(list, 1e-3));
    EXPECT_FALSE(bare->setFisheyeCalibration(list, 1e-3));
    EXPECT_FALSE(bare->getFisheyeCalibration(out, offset));
    EXPECT_FALSE(bare->writeFisheyeCalibration(list, 1e-3));
    EXPECT_EQ(bare->getImuFisheyeTimestampOffset(), 0.0);
    // Even without a driver the offset is kept in the object and can be read back, unlike on the
    // real device without the stream, which refuses it and reports 0.
    EXPECT_TRUE(unbound.setFisheyeCalibration(list, 4e-3));
    EXPECT_EQ(unbound.getImuFisheyeTimestampOffset(), 4e-3);

    // Display: any device object with a driver has one.
    EXPECT_TRUE(bare->setDisplayCalibration(list));
    EXPECT_TRUE(virtualDevice->setDisplayCalibration(list));
    EXPECT_FALSE(unbound.setDisplayCalibration(list));
    EXPECT_FALSE(bare->writeDisplayCalibration(list));
    EXPECT_FALSE(unbound.writeDisplayCalibration(list));

    // Colour and ToF: only with their streams; the colour setter logs a list that is not empty.
    logs->clear();
    EXPECT_TRUE(full->setRgbCalibration({}));
    EXPECT_EQ(logs->countPrefix("Color camera calibration is set to: "), 0);
    EXPECT_TRUE(full->setRgbCalibration(list));
    EXPECT_TRUE(logs->contains(Level::trace, "Color camera calibration is set to: "));
    // The translation is printed first, then the nine rotation values, which are the identity
    // because the test did not set them.
    EXPECT_TRUE(logs->contains(Level::trace, "[1, 2, 3]\n[1, 0, 0, 0, 1, 0, 0, 0, 1]"));
    EXPECT_TRUE(full->setTofCalibration(list));
    EXPECT_FALSE(full->writeRgbCalibration(list));
    EXPECT_FALSE(full->writeTofCalibration(list));
    for (DeviceImpl* d : {bare.get(), virtualDevice.get()}) {
        EXPECT_FALSE(d->setRgbCalibration(list));
        EXPECT_FALSE(d->setTofCalibration(list));
        EXPECT_FALSE(d->writeRgbCalibration(list));
        EXPECT_FALSE(d->writeTofCalibration(list));
    }
}

TEST_F(DeviceOperations, ExternalStereoInputNeedsTheFisheyeStream) {
    const auto d = device({.features = feature::stereo | feature::mixed});
    EXPECT_TRUE(d->enableStereoInput(DeviceEx::STEREO_INPUT_KEYPOINTS));
    EXPECT_TRUE(logs->contains(Level::info, "Enable external stereo input: 1"));
    // Images are refused although the stream exists, so the stream is necessary but not
    // sufficient.
    EXPECT_FALSE(d->enableStereoInput(DeviceEx::STEREO_INPUT_IMAGES));
    EXPECT_TRUE(d->disableStereoInput());
    EXPECT_TRUE(logs->contains(Level::info, "Disable external stereo input"));
    const auto bare = bringUp({.serial = "SN-2"})->deviceImpl();
    EXPECT_FALSE(bare->enableStereoInput(DeviceEx::STEREO_INPUT_KEYPOINTS));
    EXPECT_FALSE(bare->disableStereoInput());
}

}  // namespace
}  // namespace wq::test
