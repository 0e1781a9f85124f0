/*
 * Feeds a TofIrData model through a fake camera and checks the grey picture it makes, which frames
 * it accepts, and that a failed IR switch keeps it from registering. Frames arrive only after
 * control(true) has registered the callback.
 */
#include "viewer/src/tof_ir_data.h"

#include "tests/viewer/fake_streams.h"
#include "viewer/src/colour_tables.h"

#include <gtest/gtest.h>
#include <QImage>

#include <cstring>
#include <vector>

namespace {

wq::DepthImage irFrame(int w, int h, const std::vector<std::uint16_t>& values) {
    return tofImage(wq::DepthImage::Type::IR, w, h, values);
}

TEST(TofIrData, IrIsShownGreyThroughTheHueRamp) {
    auto tof = std::make_shared<FakeTofCamera>();
    tof->manufacturer = wq::TofCamera::Sony;  // no IR switch needed
    TofIrData model(tof);
    model.control(true);
    ASSERT_EQ(tof->frames.size(), 1u);
    // Values scale by 255 / 2494 and are capped at 255, so 60000 looks the same as 2494.
    tof->frames.deliver(irFrame(4, 1, {2494, 0, 60000, 1247}));
    const QImage grey = model.toQImage();
    ASSERT_EQ(grey.size(), QSize(4, 1));
    // The grey level is the integer mean of the three channels of a ramp entry.
    auto meanOf = [](int entry) {
        const viewer::Rgb& e = viewer::hueRampTable[entry];
        return (e.r + e.g + e.b) / 3;
    };
    EXPECT_EQ(grey.pixelColor(0, 0), QColor(106, 106, 106));
    EXPECT_EQ(grey.pixelColor(1, 0), QColor(0, 0, 0));
    EXPECT_EQ(grey.pixelColor(2, 0), QColor(106, 106, 106));
    // The 127.5 is cut to 127, not rounded up.
    EXPECT_EQ(grey.pixelColor(3, 0).red(), meanOf(127));  // 1247 × 255 / 2494 = 127.5
    EXPECT_EQ(grey.pixelColor(3, 0).alpha(), 255);
    EXPECT_TRUE(model.toMat().empty());
    model.control(false);
    EXPECT_EQ(tof->frames.size(), 0u);
}

TEST(TofIrData, OnlyIrFramesAreTakenAndShortOnesAreZeroFilled) {
    auto tof = std::make_shared<FakeTofCamera>();
    tof->manufacturer = wq::TofCamera::Sony;
    TofIrData model(tof);
    model.control(true);
    wq::DepthImage depth = irFrame(2, 1, {5, 5});
    depth.type = wq::DepthImage::Type::Depth_16;
    tof->frames.deliver(depth);
    EXPECT_EQ(model.image()->frame().dataSize, 0);
    // three of the four pixels' bytes present
    wq::DepthImage shortFrame = irFrame(2, 2, {2494, 2494, 2494});
    tof->frames.deliver(shortFrame);
    const ImageData::Frame image = model.image()->frame();
    ASSERT_EQ(image.dataSize, 8);
    EXPECT_EQ(image.data.get()[6], 0);
    EXPECT_EQ(image.data.get()[7], 0);
    EXPECT_EQ(model.toQImage().pixelColor(1, 1), QColor(0, 0, 0));
}

TEST(TofIrData, WithoutADeviceObjectTheIrSwitchFailsAndNothingIsRegistered) {
    auto tof = std::make_shared<FakeTofCamera>();
    TofIrData model(tof);  // manufacturer 0 and no device object
    model.control(true);
    EXPECT_EQ(tof->frames.size(), 0u);
    EXPECT_EQ(model.manufacturer(), 0);
    // Setting the manufacturer has no effect here either; the model still reports 0.
    model.setManufacturer(1);
    EXPECT_EQ(model.manufacturer(), 0);
}

}  // namespace
