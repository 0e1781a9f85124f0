/*
 * Checks RgbdData against a fake depth camera: switching on twice leaves one callback, the colour
 * of a combined frame ends up in the image, and the enable flag follows the stream codes. The
 * frame is delivered straight to the registered callback, so control(true) has to come before it.
 */
#include "viewer/src/rgbd_data.h"

#include "tests/viewer/fake_streams.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <cstring>

namespace {

TEST(RgbdData, FrameKeepsTheColourOfEveryRecord) {
    auto tof = std::make_shared<FakeTofCamera>();
    RgbdData model(tof);
    ASSERT_TRUE(model.control(true));
    ASSERT_TRUE(model.control(true));
    EXPECT_EQ(tof->colorDepth.size(), 1u);

    const int w = 640, h = 480;
    auto buffer = makeBuffer(static_cast<std::size_t>(w) * h * 7);
    for (int i = 0; i < w * h; ++i) {
        // A record is three colour bytes and a four-byte float. The float starts at offset 3,
        // which is unaligned, so it is written with memcpy.
        std::uint8_t* record = buffer.get() + 7 * static_cast<std::size_t>(i);
        record[0] = static_cast<std::uint8_t>(i);
        record[1] = static_cast<std::uint8_t>(i >> 8);
        record[2] = static_cast<std::uint8_t>(i >> 16);
        const float depth = 1.5f;
        std::memcpy(record + 3, &depth, 4);
    }
    // Record 0 would otherwise have an all-zero colour, which looks the same as a picture that was
    // not written.
    buffer.get()[0] = 11;
    buffer.get()[1] = 22;
    buffer.get()[2] = 33;
    wq::DepthColorImage frame;
    frame.width = w;
    frame.height = h;
    frame.data = buffer;
    tof->colorDepth.deliver(frame);

    const ImageData::Frame image = model.image()->frame();
    ASSERT_EQ(image.dataSize, 921600);
    EXPECT_EQ(image.type, ImageData::Color);
    EXPECT_EQ(image.data.get()[0], 11);
    EXPECT_EQ(image.data.get()[1], 22);
    EXPECT_EQ(image.data.get()[2], 33);
    const int last = w * h - 1;
    // The last index is 307199, or 0x4AFFF, so its first colour byte is 255 and its third is 4.
    EXPECT_EQ(image.data.get()[3 * last], static_cast<std::uint8_t>(last));
    EXPECT_EQ(image.data.get()[3 * last + 2], static_cast<std::uint8_t>(last >> 16));
    EXPECT_DOUBLE_EQ(model.dataFrameRate(), 0.0);
    EXPECT_TRUE(model.toMat().empty());
    EXPECT_FALSE(model.save("rgbd.png"));

    EXPECT_TRUE(model.control(false));
    EXPECT_FALSE(model.control(false));
    EXPECT_EQ(tof->colorDepth.size(), 0u);
}

TEST(RgbdData, RegistrationRefusedWithoutColour) {
    auto tof = std::make_shared<FakeTofCamera>();
    tof->rgbdAvailable = false;
    RgbdData model(tof);
    EXPECT_FALSE(model.control(true));
    EXPECT_FALSE(model.control(false));
}

TEST(RgbdData, EnableNeedsBothStreamsRunning) {
    RgbdData model(std::make_shared<FakeTofCamera>());
    QSignalSpy enable(&model, &RgbdData::enableChanged);
    struct Step {
        int v;
        bool enable;
    };
    // The order of the steps matters. Codes 0 and 1 act as on and off for one stream, 2 and 3 for
    // the other, and 4 and 5 change nothing, so 0 gives false at the start but true after a 2.
    const Step steps[] = {{0, false}, {2, true}, {5, true}, {3, false}, {2, true}, {1, false}, {0, true}, {4, true}};
    for (const Step& s : steps) {
        model.setEnable(s.v);
        EXPECT_EQ(model.enable(), s.enable) << s.v;
    }
    EXPECT_EQ(enable.count(), static_cast<int>(std::size(steps)));  // re-emitted on every call
}

}  // namespace
