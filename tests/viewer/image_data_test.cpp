/*
 * Checks how ImageData stores a frame, which signals a store raises, and how generations tie a
 * frame to its pixels. The last test runs a producer thread against a reader, so it relies on set,
 * frame and markPainted being callable from different threads.
 */
#include "viewer/src/image_data.h"

#include "tests/viewer/frame_buffers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using viewer_test::exactBuffer;

TEST(ImageData, SetStoresTheFrameAndAnnouncesOnlyWhatChanged) {
    ImageData image;
    QSignalSpy widths(&image, &ImageData::widthChanged);
    QSignalSpy heights(&image, &ImageData::heightChanged);
    QSignalSpy updates(&image, &ImageData::update);
    QSignalSpy points(&image, &ImageData::pointsChanged);
    const std::vector<std::uint8_t> pixels(6, 1);
    const auto buffer = exactBuffer(pixels);
    image.setType(ImageData::Color);
    // The first call changes width, height and points, the second nothing, and the third only the
    // height. Update is raised for each one.
    image.set(2, 1, buffer, 6, {QPoint(1, 0)});
    image.set(2, 1, buffer, 6, {QPoint(1, 0)});
    image.set(2, 3, buffer, 6);
    EXPECT_EQ(widths.count(), 1);
    EXPECT_EQ(heights.count(), 2);
    EXPECT_EQ(updates.count(), 3);
    EXPECT_EQ(points.count(), 1);
    const ImageData::Frame frame = image.frame();
    EXPECT_EQ(frame.width, 2);
    EXPECT_EQ(frame.height, 3);
    EXPECT_EQ(frame.type, ImageData::Color);
    EXPECT_EQ(frame.dataSize, 6);
    EXPECT_EQ(frame.data, buffer);
    // The third call passed no points, and the earlier ones stay.
    EXPECT_EQ(image.points(), QVector<QPoint>{QPoint(1, 0)});

    // A width of 0 is not taken and 640 is reported, while the height is accepted.
    image.setViewerSize(0, 200);
    EXPECT_EQ(image.viewWidth(), 640);
    EXPECT_EQ(image.viewHeight(), 200);
}

// A receiver connected directly reads the size while the producer still holds the frame.
TEST(ImageData, ReceiversRunningInlineMayReadTheSize) {
    ImageData image;
    int seen = 0;
    // The slot runs inside set, so set must not hold a lock that width or height needs, or the
    // test would hang.
    QObject::connect(
        &image, &ImageData::update, &image, [&] { seen = image.width() * image.height(); },
        Qt::DirectConnection);
    image.set(4, 5, exactBuffer(std::vector<std::uint8_t>(20, 0)), 20);
    EXPECT_EQ(seen, 20);
}

// A reader gets each frame with its own generation while a producer stores frames: the pixels of
// frame g hold g mod 251, and generations only grow.
TEST(ImageData, FrameCarriesTheGenerationOfItsPixelsWhileFramesArrive) {
    ImageData image;
    constexpr int kFrames = 2000;
    std::thread producer([&] {
        for (int g = 1; g <= kFrames; ++g)
            image.set(4, 2, exactBuffer(std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(g % 251))), 8);
    });
    std::uint64_t last = 0;
    int mismatches = 0;
    int backwards = 0;
    // The second condition ends the loop on a failure instead of waiting for a generation that
    // might not come.
    while (last < kFrames && backwards == 0) {
        const ImageData::Frame frame = image.frame();
        backwards += frame.generation < last;
        // Data is null until the producer's first store. Generation 300, for example, must carry
        // the byte 49.
        if (frame.data && frame.data.get()[7] != frame.generation % 251)
            ++mismatches;
        image.markPainted(frame.generation);
        last = frame.generation;
    }
    producer.join();
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(image.generation(), std::uint64_t(kFrames));
    EXPECT_EQ(image.paintedGeneration(), std::uint64_t(kFrames));
    // The reader may skip generations, so fewer frames can be painted than stored.
    EXPECT_LE(image.paintedFrames(), std::uint64_t(kFrames));
}
