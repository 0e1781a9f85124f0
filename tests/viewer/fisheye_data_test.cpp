/*
 * Checks that FisheyeData gives out images and matrices holding their own pixels, refuses a buffer
 * too short for its size, and passes size and points on to its image object.
 */
#include "viewer/src/fisheye_data.h"
#include "viewer/src/image_data.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <memory>

namespace {

std::shared_ptr<const unsigned char> bytes(std::initializer_list<unsigned char> values) {
    std::shared_ptr<unsigned char> data(new unsigned char[values.size()], std::default_delete<unsigned char[]>());
    std::copy(values.begin(), values.end(), data.get());
    return data;
}

TEST(FisheyeData, SnapshotCopiesOwnTheirPixels) {
    FisheyeData model;
    auto data = bytes({1, 2, 3, 4, 5, 6});
    model.setImage(3, 2, data, 6);
    const QImage image = model.toQImage();
    const cv::Mat mat = model.toMat();
    // The test's handle goes and the frame is replaced before the checks, so snapshots that merely
    // pointed into the buffer would not be keeping it alive.
    data.reset();
    model.setImage(0, 0, nullptr, 0);
    ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(image.size(), QSize(3, 2));
    ASSERT_EQ(mat.rows, 2);
    ASSERT_EQ(mat.cols, 3);
    ASSERT_EQ(mat.type(), CV_8UC1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Pixels count up from 1 row by row: (2, 1) holds 1 + 3 + 2 = 6.
            EXPECT_EQ(qGray(image.pixel(x, y)), 1 + y * 3 + x);
            EXPECT_EQ(mat.at<unsigned char>(y, x), 1 + y * 3 + x);
        }
    EXPECT_TRUE(model.toQImage().isNull());
    EXPECT_TRUE(model.toMat().empty());
}

TEST(FisheyeData, AShortBufferGivesNoSnapshot) {
    FisheyeData model;
    // Five bytes where 3 x 2 needs six.
    model.setImage(3, 2, bytes({1, 2, 3, 4, 5}), 5);
    EXPECT_TRUE(model.toQImage().isNull());
    EXPECT_TRUE(model.toMat().empty());
}

TEST(FisheyeData, FramesSetTheSourceSizeAndReachTheImageObject) {
    FisheyeData model;
    model.setImage(3, 2, bytes({1, 2, 3, 4, 5, 6}), 6, {{1, 1}});
    EXPECT_EQ(model.sourceWidth(), 3);
    EXPECT_EQ(model.sourceHeight(), 2);
    EXPECT_EQ(model.image()->width(), 3);
    EXPECT_EQ(model.image()->points(), QVector<QPoint>({{1, 1}}));
}

}  // namespace
