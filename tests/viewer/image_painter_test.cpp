/*
 * Draws frames through ImagePainter into an in-memory picture and compares pixels, covering
 * scaling, flips, colour conversion, overlays, the frame rate and the generation bookkeeping. Most
 * tests go through PaintedSource: show stores a frame in an ImageData, paint calls the painter
 * directly, and the returned picture and the painter's properties are checked. The last test uses
 * a real window instead, since it concerns when the scene graph picks a frame up. Expected colours
 * come from the viewer's own tables, from OpenCV or from formulas written out here.
 */
#include "viewer/src/image_painter.h"

#include "viewer/src/colour_tables.h"
#include "viewer/src/depth_probe.h"
#include "viewer/src/image_data.h"

#include "tests/viewer/frame_buffers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

using viewer_test::allBlack;
using viewer_test::exactBuffer;
using viewer_test::pixelAt;

namespace {

// Drops the alpha byte, as pixelAt does, so both sides of a comparison have the form 0xRRGGBB.
QRgb rgb(viewer::Rgb c) { return qRgb(c.r, c.g, c.b) & 0xffffffu; }

// An ImageData drawn by an ImagePainter into a picture of a chosen size.
struct PaintedSource {
    // Declared before the painter, so it is destroyed after it and the painter's source outlives
    // the painter.
    ImageData data;
    ImagePainter painter;

    PaintedSource() { painter.setSource(&data); }

    template <typename T>
    void show(ImageData::Type type, int width, int height, const std::vector<T>& samples) {
        // The type goes in first, so the update raised by set never announces new samples under
        // the old type. The size is passed in bytes: eight floats make 32.
        data.setType(type);
        data.set(width, height, exactBuffer(samples), static_cast<int>(samples.size() * sizeof(T)));
    }

    QImage paint(QSize area) {
        // Item and picture have the same size, so item coordinates are pixel coordinates in the
        // checks.
        painter.setSize(QSizeF(area));
        QImage target(area, QImage::Format_RGB32);
        // Magenta marks pixels the painter left alone; a grey picture on black cannot produce it.
        target.fill(Qt::magenta);
        QPainter p(&target);
        painter.paint(&p);
        // Ends painting before the image is returned, since a painter must not stay active on it.
        p.end();
        return target;
    }
};

// Neighbours differ by 1 across and by 3 down (except where the value wraps at 251), so a picture
// shifted by one pixel fails the comparison. Pixel (10, 2) holds 16. Rows are packed without
// padding.
std::vector<std::uint8_t> greyRamp(int width, int height) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>((x + 3 * y) % 251);
    return grey;
}

// A detection of shape 0, in source pixels. The confidence has three decimals so that the label's
// rounding to 0.88 can be seen.
QJsonObject box(double x, double y, double w, double h) {
    return QJsonObject{{"shape", 0},  {"type", "cup"},      {"x", x}, {"y", y}, {"width", w},
                       {"height", h}, {"confidence", 0.876}};
}

// A detection of shape 1, with as many keypoints as are given; tests pass 17 to get an incomplete
// one.
QJsonObject human(const std::vector<QPointF>& keypoints) {
    QJsonArray points;
    for (const QPointF& p : keypoints)
        points.append(QJsonObject{{"x", p.x()}, {"y", p.y()}});
    return QJsonObject{{"shape", 1}, {"type", "person"}, {"keypoints", points}};
}

// Searches a square of 2 * radius + 1 pixels a side for one exact colour, which allows for
// rounding in the position but not in the colour. Positions outside the picture are skipped.
bool hasColourNear(const QImage& image, QPointF centre, int radius, QRgb colour) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = static_cast<int>(centre.x()) + dx;
            const int y = static_cast<int>(centre.y()) + dy;
            if (image.valid(x, y) && pixelAt(image, x, y) == colour)
                return true;
        }
    return false;
}

}  // namespace

TEST(ImagePainter, SameSizeAreaDrawsUnscaledAndKeepsTopLeftPoint) {
    PaintedSource s;
    s.show(ImageData::Gray, 640, 400, greyRamp(640, 400));
    // A value that centring would not give here, so finding it unchanged shows that an unscaled
    // paint does not write the property. The spy is made afterwards and so misses this setter's
    // own signal.
    s.painter.setTopLeftPoint(QPointF(7, 9));
    QSignalSpy moved(&s.painter, &ImagePainter::topLeftPointChanged);
    const QImage out = s.paint(QSize(640, 400));
    const std::vector<std::uint8_t> grey = greyRamp(640, 400);
    for (int y = 0; y < 400; y += 37)
        for (int x = 0; x < 640; x += 13) {
            const int g = grey[static_cast<std::size_t>(y) * 640 + x];
            ASSERT_EQ(pixelAt(out, x, y), qRgb(g, g, g) & 0xffffffu) << x << "," << y;
        }
    EXPECT_DOUBLE_EQ(s.painter.imageRation(), 1.0);
    EXPECT_EQ(s.painter.topLeftPoint(), QPointF(7, 9));
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(s.painter.sourceWidth(), 640);
    EXPECT_EQ(s.painter.sourceHeight(), 400);
}

TEST(ImagePainter, LargerAreaScalesWithAspectKeptAndCentres) {
    PaintedSource s;
    s.show(ImageData::Gray, 640, 400, greyRamp(640, 400));
    QSignalSpy moved(&s.painter, &ImagePainter::topLeftPointChanged);
    QSignalSpy ration(&s.painter, &ImagePainter::imageRationChanged);
    // The scale is the smaller of 1280 / 640 = 2 and 1000 / 400 = 2.5. The picture becomes 1280 x
    // 800, leaving 100 black rows above and below; rows 99 and 900 are the ones touching it.
    QImage out = s.paint(QSize(1280, 1000));
    const std::vector<std::uint8_t> grey = greyRamp(640, 400);
    for (int x = 0; x < 1280; x += 11) {
        EXPECT_EQ(pixelAt(out, x, 99), 0u);
        EXPECT_EQ(pixelAt(out, x, 900), 0u);
    }
    for (int y = 0; y < 400; y += 23)
        for (int x = 0; x < 640; x += 17) {
            const int g = grey[static_cast<std::size_t>(y) * 640 + x];
            // Each source pixel becomes a 2 x 2 block. Checking two opposite corners for the exact
            // grey rules out smoothing between neighbours.
            for (const QPoint d : {QPoint(0, 0), QPoint(1, 1)})
                ASSERT_EQ(pixelAt(out, 2 * x + d.x(), 100 + 2 * y + d.y()), qRgb(g, g, g) & 0xffffffu)
                    << x << "," << y;
        }
    EXPECT_DOUBLE_EQ(s.painter.imageRation(), 2.0);
    EXPECT_EQ(s.painter.topLeftPoint(), QPointF(0, 100));
    // A second paint of the same area must not announce the offset or the scale again, hence
    // counts of 1 after two paints.
    out = s.paint(QSize(1280, 1000));
    EXPECT_EQ(moved.count(), 1);
    ASSERT_EQ(ration.count(), 1);
    EXPECT_DOUBLE_EQ(ration.at(0).at(0).toDouble(), 2.0);
}

// The item is opaque: every pixel of the area is painted, the picture's or black.
TEST(ImagePainter, EveryPixelOfTheAreaIsPainted) {
    const QRgb magenta = qRgb(255, 0, 255) & 0xffffffu;
    // Besides the plain cases, these include sizes where the scaled picture has a fractional side:
    // 333 x 777 scales by about 0.52 to a height of about 208.1, where rounding could leave an
    // unpainted line between picture and border.
    for (const QSize area :
         {QSize(640, 400), QSize(1280, 1000), QSize(641, 401), QSize(1000, 1281), QSize(333, 777)}) {
        for (const bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << area.width() << "x" << area.height() << " flip " << flip);
            PaintedSource s;
            s.show(ImageData::Gray, 640, 400, greyRamp(640, 400));
            s.painter.setVerticalFlip(flip);
            const QImage out = s.paint(area);
            int untouched = 0;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    untouched += pixelAt(out, x, y) == magenta;
            EXPECT_EQ(untouched, 0);
        }
    }
}

// Runs unflipped and flipped, so the same positions serve as the expected place in one run and the
// empty place in the other.
TEST(ImagePainter, HorizontalFlipMirrorsPictureKeypointsAndBoxes) {
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        PaintedSource s;
        s.data.setType(ImageData::Gray);
        std::vector<std::uint8_t> grey(640 * 400, 0);
        grey[200 * 640 + 300] = 255;  // one white pixel at (300, 200)
        s.data.set(640, 400, exactBuffer(grey), 640 * 400, {QPoint(10, 40)});
        s.painter.setHorizontalFlip(flip);
        s.painter.setCNNRunning(true);
        // Rows 250 to 370 keep the box clear of the keypoint at row 40 and the white pixel at row
        // 200.
        s.painter.setObjects(QJsonArray{box(10, 250, 100, 120)});
        const QImage out = s.paint(QSize(640, 400));
        const QRgb green = qRgb(0, 255, 0) & 0xffffffu;
        const QRgb yellow = qRgb(255, 255, 0) & 0xffffffu;
        const QRgb white = 0xffffffu;
        // A keypoint is mirrored as a coordinate, 640 - 10 = 630, while a pixel is mirrored by
        // index, 639 - 300 = 339.
        EXPECT_EQ(pixelAt(out, flip ? 630 : 10, 40) == green, true);
        EXPECT_EQ(pixelAt(out, flip ? 10 : 630, 40) == green, false);
        EXPECT_EQ(pixelAt(out, flip ? 339 : 300, 200), white);
        // The box covers 10 to 110, so its mirrored left edge is 640 - 10 - 100 = 530. Both
        // vertical edges are checked, at 530 and 630.
        const int left = flip ? 530 : 10;
        EXPECT_EQ(pixelAt(out, left, 300), yellow);
        EXPECT_EQ(pixelAt(out, left + 100, 300), yellow);
        EXPECT_NE(pixelAt(out, flip ? 10 : 530, 300), yellow);
    }
}

TEST(ImagePainter, DepthAndInfraredColours) {
    // The table's first colour, used for samples too near and for an empty distance range. With a
    // colour map selected, samples too near are black instead.
    const QRgb entry0 = rgb(viewer::depthColourTable[0]);
    const QRgb blue = qRgb(0, 0, 255) & 0xffffffu;
    struct Case {
        const char* name;
        ImageData::Type type;
        float metres;          // Float frames
        std::uint16_t sample;  // Short and IR frames
        int colorIndex;
        float minDistance;
        float maxDistance;
        QRgb expected;
    };
    // The entry is (metres - min) / (max - min) * 255, rounded and kept within the table: 0.7 m in
    // 0.2 to 1.2 gives 127.5, entry 128. Equal limits must not divide by zero. Short samples are
    // scaled so that 32767 is 4 m; 4096 is then just over 0.5 m and gives entry 77. An infrared
    // sample shows its low byte: 300 - 256 = 44. Colour map numbers that do not exist fall back to
    // the table.
    const Case cases[] = {
        {"too near, table", ImageData::Float, 0.05f, 0, 0, 0.2f, 1.2f, entry0},
        {"too near, colour map", ImageData::Float, 0.05f, 0, 2, 0.2f, 1.2f, 0},
        {"nearest", ImageData::Float, 0.2f, 0, 0, 0.2f, 1.2f, entry0},
        {"farthest", ImageData::Float, 1.2f, 0, 0, 0.2f, 1.2f, blue},
        {"beyond", ImageData::Float, 7.5f, 0, 0, 0.2f, 1.2f, blue},
        {"middle", ImageData::Float, 0.7f, 0, 0, 0.2f, 1.2f, rgb(viewer::depthColourTable[128])},
        {"no range", ImageData::Float, 0.7f, 0, 0, 0.5f, 0.5f, entry0},
        {"unknown colour map", ImageData::Float, 0.7f, 0, 99, 0.2f, 1.2f, rgb(viewer::depthColourTable[128])},
        {"negative colour map", ImageData::Float, 0.7f, 0, -3, 0.2f, 1.2f,
         rgb(viewer::depthColourTable[128])},
        {"short 4 m", ImageData::Short, 0, 32767, 0, 0.2f, 1.2f, blue},
        {"short 0.5 m", ImageData::Short, 0, 4096, 0, 0.2f, 1.2f, rgb(viewer::depthColourTable[77])},
        {"ir low byte", ImageData::IR, 0, 300, 0, 0.2f, 1.2f, qRgb(44, 44, 44) & 0xffffffu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintedSource s;
        s.painter.setColorIndex(c.colorIndex);
        s.painter.setMinDistance(c.minDistance);
        s.painter.setMaxDistance(c.maxDistance);
        // Float frames take 4-byte samples and the others here 2-byte ones, so the vector's type
        // has to follow the frame's.
        if (c.type == ImageData::Float)
            s.show(c.type, 4, 2, std::vector<float>(8, c.metres));
        else
            s.show(c.type, 4, 2, std::vector<std::uint16_t>(8, c.sample));
        const QImage out = s.paint(QSize(4, 2));
        EXPECT_EQ(pixelAt(out, 0, 0), c.expected);
        EXPECT_EQ(pixelAt(out, 3, 1), c.expected);
        EXPECT_EQ(s.painter.type(), static_cast<ImagePainter::ImageType>(c.type));
    }
}

TEST(ImagePainter, DepthColoursMatchOpenCvSteps) {
    const int w = 64, h = 32;
    // A fixed seed gives the same depths in every run. The range 0 to 1.5 m puts samples below the
    // 0.1 m mask, below the minimum and beyond the maximum.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> metres(0.0f, 1.5f);
    std::vector<float> depth(w * h);
    for (float& d : depth)
        d = metres(rng);
    const float minD = 0.2f, maxD = 1.2f;
    // The colourisation written with OpenCV calls.
    const cv::Mat D(h, w, CV_32F, depth.data());
    cv::Mat mask;
    // Samples above 0.1 m become 1, then 255 in the 8-bit mask that copyTo needs; the rest become
    // 0.
    cv::threshold(D, mask, 0.1, 1, cv::THRESH_BINARY);
    mask.convertTo(mask, CV_8U, 255);
    cv::Mat G;
    // Factor 255 and offset -51 for these limits. Samples below 0.2 m come out negative and
    // saturate to 0.
    cv::Mat(cv::min(D, maxD)).convertTo(G, CV_8U, 255.0 / (maxD - minD), -minD * 255.0 / (maxD - minD));
    // Filled in red, green, blue order, matching the expected picture and not OpenCV's usual
    // order.
    cv::Mat lut(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        lut.at<cv::Vec3b>(i) = cv::Vec3b(viewer::depthColourTable[i].r, viewer::depthColourTable[i].g,
                                         viewer::depthColourTable[i].b);
    // 0 and the unknown 99 take the table; 2, 5 and 17 are OpenCV colour maps.
    for (const int index : {0, 2, 5, 17, 99}) {
        SCOPED_TRACE(index);
        cv::Mat expected(h, w, CV_8UC3, cv::Scalar::all(0));
        if (index == 0 || index == 99) {
            cv::Mat grey3;
            cv::cvtColor(G, grey3, cv::COLOR_GRAY2RGB);
            // The mask is applied before the table lookup, so masked pixels hold 0 and turn into
            // the table's first colour. In the other branch the mask comes last and they stay
            // black.
            grey3.copyTo(expected, mask);
            cv::LUT(expected, lut, expected);
        } else {
            cv::Mat mapped, mappedRgb;
            // The level is inverted, so near samples take the upper end of the map. OpenCV returns
            // blue first, which the next step turns round.
            cv::applyColorMap(255 - G, mapped, index);
            cv::cvtColor(mapped, mappedRgb, cv::COLOR_BGR2RGB);
            mappedRgb.copyTo(expected, mask);
        }
        PaintedSource s;
        s.painter.setColorIndex(index);
        s.show(ImageData::Float, w, h, depth);
        const QImage out = s.paint(QSize(w, h));
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const cv::Vec3b e = expected.at<cv::Vec3b>(y, x);
                mismatches += pixelAt(out, x, y) != (qRgb(e[0], e[1], e[2]) & 0xffffffu);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

namespace {

// Limits before rounding, so 280.4 gives 255 and -3 gives 0 instead of wrapping round in a byte.
int clampByte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

// ITU-R BT.601, video range.
QRgb bt601(int y, int u, int v) {
    // Luma 16 is black and 235 is 1.164 * 219 = 254.9, rounded to 255. Chroma 128 adds nothing, so
    // equal chroma of 128 gives a grey.
    const double c = 1.164 * (y - 16);
    return qRgb(clampByte(c + 1.596 * (v - 128)), clampByte(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
                clampByte(c + 2.018 * (u - 128)));
}

// Compares channel by channel. A small tolerance leaves room for a converter that rounds
// differently from the formula.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Both limits are included, and the same seed gives the same bytes. The distribution runs on int
// because the standard does not allow it for byte types.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed, int low = 0, int high = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(low, high);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(rng));
    return bytes;
}

}  // namespace

// Random samples within the video range (luma 16-235, chroma 16-240), where the formulas hold.
TEST(ImagePainter, YuvFramesMatchBt601) {
    // Both sides are even, as the formats need: YUYV shares chroma between 2 pixels in a row, I420
    // between 2 x 2.
    const int w = 32, h = 16;
    {
        PaintedSource s;
        const auto yuyv = randomBytes(2 * w * h, 1, 16, 235);
        s.show(ImageData::YUYV, w, h, yuyv);
        const QImage out = s.paint(QSize(w, h));
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Four bytes serve two pixels: luma, U, luma, V. For x = 5 the group starts at
                // byte 8 of the row and the luma is its byte 2.
                const std::uint8_t* pair = &yuyv[static_cast<std::size_t>(y) * 2 * w + (x / 2) * 4];
                bad += !near(out.pixel(x, y), bt601(pair[(x % 2) * 2], pair[1], pair[3]), 2);
            }
        EXPECT_EQ(bad, 0) << "YUYV";
    }
    {
        PaintedSource s;
        // 768 bytes: 512 of luma, then 128 of U and 128 of V. The U plane therefore starts at 512
        // and the V plane at 640.
        const auto i420 = randomBytes(w * h * 3 / 2, 2, 16, 235);
        s.show(ImageData::YUV420p, w, h, i420);
        const QImage out = s.paint(QSize(w, h));
        const std::uint8_t* u = &i420[w * h];
        const std::uint8_t* v = u + (w / 2) * (h / 2);
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Pixel (5, 3) uses chroma sample 1 * 16 + 2 = 18.
                const int c = (y / 2) * (w / 2) + x / 2;
                bad += !near(out.pixel(x, y), bt601(i420[y * w + x], u[c], v[c]), 2);
            }
        EXPECT_EQ(bad, 0) << "I420";
    }
}

TEST(ImagePainter, JpegFramesDecodeAndBrokenOnesShowBlack) {
    const int w = 96, h = 64;
    // Smooth gradients, which JPEG keeps closely. The largest values are 190, 189 and 158, so no
    // channel wraps.
    cv::Mat bgr(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bgr.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(2 * x), static_cast<uchar>(3 * y), static_cast<uchar>(x + y));
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));

    PaintedSource s;
    s.show(ImageData::JPEG, w, h, jpeg);
    const QImage out = s.paint(QSize(w, h));
    double difference = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b e = bgr.at<cv::Vec3b>(y, x);
            const QRgb p = out.pixel(x, y);
            // The OpenCV pixel is blue first, so its element 2 is compared with red.
            difference += std::abs(qRed(p) - e[2]) + std::abs(qGreen(p) - e[1]) + std::abs(qBlue(p) - e[0]);
        }
    // JPEG is lossy, so the mean error per channel is limited, not each pixel.
    EXPECT_LE(difference / (3.0 * w * h), 3.0);
    EXPECT_DOUBLE_EQ(s.painter.imageRation(), 1.0);

    // Brings the scale to 2 first; only then does the 1.0 after an undecodable frame show that the
    // scale was reset. The same is done again before the broken data.
    s.painter.setSize(QSizeF(2 * w, 2 * h));
    s.paint(QSize(2 * w, 2 * h));
    ASSERT_DOUBLE_EQ(s.painter.imageRation(), 2.0);
    // A header declaring more than the frame's size is not decoded.
    s.show(ImageData::JPEG, w, h - 1, jpeg);
    EXPECT_TRUE(allBlack(s.paint(QSize(2 * w, 2 * h))));
    EXPECT_DOUBLE_EQ(s.painter.imageRation(), 1.0);
    s.show(ImageData::JPEG, w, h, jpeg);
    s.paint(QSize(2 * w, 2 * h));
    ASSERT_DOUBLE_EQ(s.painter.imageRation(), 2.0);
    // Random bytes, so decoding itself has to fail; the declared size is the right one this time.
    const std::vector<std::uint8_t> broken = randomBytes(300, 3);
    s.show(ImageData::JPEG, w, h, broken);
    EXPECT_TRUE(allBlack(s.paint(QSize(2 * w, 2 * h))));
    EXPECT_DOUBLE_EQ(s.painter.imageRation(), 1.0);
}

// Gives each format exactly the bytes it needs and then one byte fewer. A frame that is too short
// must not be read, yet the overlay still appears.
TEST(ImagePainter, FramesShorterThanTheirFormatStayBlack) {
    struct Case {
        ImageData::Type type;
        int width;
        int height;
        qint64 bytes;  // what the size needs; -1: no size draws
        std::uint8_t fill;
    };
    // For 20 x 10 the needs follow from 1, 3, 2, 1.5, 4, 2 and 2 bytes per pixel. Odd sides rule
    // out the formats with shared chroma. The size -20 x -10 has a positive product, so testing
    // the product alone would let it through. The fills give visible colours: four bytes of 0x3f
    // make a float of about 0.75 m.
    const Case cases[] = {
        {ImageData::Gray, 20, 10, 200, 200},        {ImageData::Color, 20, 10, 600, 200},
        {ImageData::YUYV, 20, 10, 400, 200},        {ImageData::YUV420p, 20, 10, 300, 200},
        {ImageData::Float, 20, 10, 800, 0x3f},      {ImageData::Short, 20, 10, 400, 0x40},
        {ImageData::IR, 20, 10, 400, 200},          {ImageData::YUYV, 21, 10, -1, 200},
        {ImageData::YUV420p, 20, 11, -1, 200},      {ImageData::YUV420p, 21, 10, -1, 200},
        {ImageData::Gray, 0, 10, -1, 200},          {ImageData::Gray, -20, -10, -1, 200},
        {ImageData::Float, 70000, 70000, -1, 0x3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.width << "x" << c.height);
        const qint64 need = requiredFrameBytes(c.type, c.width, c.height);
        // 19.6 billion bytes do not fit in 32 bits, so the calculation has to be done in 64. The
        // size is valid, but the buffer is far too small for it.
        if (c.width == 70000) {
            EXPECT_EQ(need, 4LL * 70000 * 70000);
        } else {
            EXPECT_EQ(need, c.bytes);
        }
        // Sizes that cannot be drawn still get some data, so the refusal is due to the size and
        // not to an empty buffer.
        const std::size_t have = c.bytes > 0 ? static_cast<std::size_t>(c.bytes) : 4000;
        for (const std::size_t size : {have - 1, have}) {
            PaintedSource s;
            s.painter.setCNNRunning(true);
            s.painter.setObjects(QJsonArray{box(2, 2, 4, 4)});
            s.show(c.type, c.width, c.height, std::vector<std::uint8_t>(size, c.fill));
            const QSize area(40, 20);
            const QImage out = s.paint(area);
            const bool drawable = c.bytes > 0 && size == have;
            // The box overlay is drawn either way, at scale 1 when the frame is not.
            const QRgb yellow = qRgb(255, 255, 0) & 0xffffffu;
            if (drawable) {
                // At scale 2 the box edge at x = 2 moves to 4, and row 8 lies between its ends at
                // 4 and 12. Pixel (20, 10) is outside the box and shows the picture itself.
                EXPECT_EQ(pixelAt(out, 4, 8), yellow);
                EXPECT_NE(pixelAt(out, 20, 10), 0u);
                EXPECT_DOUBLE_EQ(s.painter.imageRation(), 2.0);
            } else {
                // Without a drawn frame the box keeps its own coordinates: left edge at 2, rows 2
                // to 6.
                EXPECT_EQ(pixelAt(out, 2, 4), yellow);
                EXPECT_EQ(pixelAt(out, 20, 10), 0u);
                EXPECT_DOUBLE_EQ(s.painter.imageRation(), 1.0);
            }
        }
    }
}

namespace {

// A QObject, as setTofData and setSgbmData take, that is also a DepthProbe. It remembers the last
// position asked for and gives a fixed depth, so a test sees both that it was asked and where.
class FakeProbe : public QObject, public DepthProbe {
public:
    explicit FakeProbe(bool running) : m_running(running) {}
    bool isRunning() const override { return m_running; }
    void setQueryX(int x) override { queryX = x; }
    void setQueryY(int y) override { queryY = y; }
    int queryDepth() const override { return 1234; }

    // -1 means not asked, as no box in the tests has its centre there.
    int queryX = -1;
    int queryY = -1;

private:
    bool m_running;
};

}  // namespace

TEST(ImagePainter, BoxLabelsAskTheRunningDepthModelAtTheBoxCentre) {
    FakeProbe tofRunning(true), tofStopped(false), sgbmRunning(true), sgbmStopped(false);
    QObject notAProbe;
    struct Case {
        const char* name;
        QObject* tof;
        QObject* sgbm;
        FakeProbe* asked;
    };
    // The SGBM model is used only when no ToF model is set. A ToF model that is set but stopped
    // does not pass the question on, so the label then has no depth.
    const Case cases[] = {
        {"tof", &tofRunning, &sgbmRunning, &tofRunning},
        {"tof stopped, sgbm not asked", &tofStopped, &sgbmRunning, nullptr},
        {"sgbm", nullptr, &sgbmRunning, &sgbmRunning},
        {"sgbm stopped", nullptr, &sgbmStopped, nullptr},
        {"neither is a depth model", &notAProbe, &notAProbe, nullptr},
        {"none", nullptr, nullptr, nullptr},
    };
    QImage withDepth;
    QImage withoutDepth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probes are shared by all cases, so positions left by an earlier case have to be
        // cleared.
        for (FakeProbe* p : {&tofRunning, &tofStopped, &sgbmRunning, &sgbmStopped})
            p->queryX = p->queryY = -1;
        PaintedSource s;
        s.show(ImageData::Gray, 640, 400, std::vector<std::uint8_t>(640 * 400, 0));
        s.painter.setTofData(c.tof);
        s.painter.setSgbmData(c.sgbm);
        s.painter.setCNNRunning(true);
        s.painter.setObjects(QJsonArray{box(101, 51, 300, 100)});
        const QImage out = s.paint(QSize(640, 400));
        for (FakeProbe* p : {&tofRunning, &tofStopped, &sgbmRunning, &sgbmStopped}) {
            // The centre of the box is 101 + 300 / 2 = 251 across and 51 + 100 / 2 = 101 down.
            EXPECT_EQ(p->queryX, p == c.asked ? 251 : -1);
            EXPECT_EQ(p->queryY, p == c.asked ? 101 : -1);
        }
        (c.asked ? withDepth : withoutDepth) = out.copy(102, 52, 298, 98);
    }
    // The depth suffix appears only with a probe. Without type and confidence the label falls back
    // to an empty name and 0.
    EXPECT_EQ(detectionLabel(box(101, 51, 300, 100), &tofRunning), "cup confidence: 0.88 depth: 1234");
    EXPECT_EQ(detectionLabel(box(101, 51, 300, 100), nullptr), "cup confidence: 0.88");
    EXPECT_EQ(detectionLabel(QJsonObject{{"shape", 0}}, nullptr), " confidence: 0");
    // The label is drawn inside the box, longer with the depth suffix.
    EXPECT_FALSE(allBlack(withoutDepth));
    EXPECT_NE(withDepth, withoutDepth);
}

TEST(ImagePainter, HumanSkeletonsNeedAllEighteenKeypoints) {
    std::vector<QPointF> keypoints;
    for (int k = 0; k < 18; ++k) {
        // Eighteen points 20 degrees apart on a circle of radius 150, so neighbours are about 52
        // pixels apart and a search near one cannot find another's marker.
        const double a = k * 2 * M_PI / 18;
        keypoints.emplace_back(320 + 150 * std::cos(a), 200 + 150 * std::sin(a));
    }
    PaintedSource s;
    s.show(ImageData::Gray, 640, 400, std::vector<std::uint8_t>(640 * 400, 0));
    s.painter.setCNNRunning(true);
    s.painter.setObjects(QJsonArray{human(keypoints)});
    QImage out = s.paint(QSize(640, 400));
    for (int k = 0; k < 18; ++k)
        EXPECT_TRUE(hasColourNear(out, keypoints[k], 3, rgb(viewer::keypointPalette[k]))) << k;

    std::vector<QPointF> missing = keypoints;
    // A keypoint that was not found has negative coordinates but keeps its place in the list, so
    // there are still 18 and the rest of the skeleton is drawn.
    missing[4] = QPointF(-1, -1);
    s.painter.setObjects(QJsonArray{human(missing)});
    out = s.paint(QSize(640, 400));
    // The absence is checked over a wider square than the presence, so a slightly displaced marker
    // would be caught too.
    EXPECT_FALSE(hasColourNear(out, keypoints[4], 6, rgb(viewer::keypointPalette[4])));
    EXPECT_TRUE(hasColourNear(out, keypoints[5], 3, rgb(viewer::keypointPalette[5])));

    // Seventeen keypoints draw no skeleton, and a detection of the unknown shape 7 draws no box
    // even though it has a size.
    keypoints.pop_back();
    s.painter.setObjects(
        QJsonArray{human(keypoints), QJsonObject{{"shape", 7}, {"x", 5}, {"width", 50}, {"height", 50}}});
    EXPECT_TRUE(allBlack(s.paint(QSize(640, 400))));

    // Complete again, so the black result can only come from switching the detection off.
    keypoints.emplace_back(10, 10);
    s.painter.setObjects(QJsonArray{human(keypoints)});
    s.painter.setCNNRunning(false);
    EXPECT_TRUE(allBlack(s.paint(QSize(640, 400))));
}

TEST(ImagePainter, FpsCountsSourceUpdatesPerSecond) {
    PaintedSource s;
    auto* timer = s.painter.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    // From here the test raises the timeout itself, so no real second passes and no stray tick
    // splits the count.
    timer->stop();
    QSignalSpy fps(&s.painter, &ImagePainter::fpsChanged);
    for (int i = 0; i < 30; ++i)
        s.show(ImageData::Gray, 2, 2, std::vector<std::uint8_t>(4, 9));
    // Lets update notifications that are still queued reach the painter before the count is read.
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(timer, "timeout");
    ASSERT_EQ(fps.count(), 1);
    EXPECT_DOUBLE_EQ(fps.at(0).at(0).toDouble(), 30.0);
    EXPECT_DOUBLE_EQ(s.painter.fps(), 30.0);
    // With no frame since the last tick the rate falls to 0, which shows that counting starts
    // afresh at each tick.
    QMetaObject::invokeMethod(timer, "timeout");
    ASSERT_EQ(fps.count(), 2);
    EXPECT_DOUBLE_EQ(s.painter.fps(), 0.0);
}

TEST(ImagePainter, DistanceSettersIgnoreFuzzilyEqualValues) {
    ImagePainter painter;
    QSignalSpy changed(&painter, &ImagePainter::minDistanceChanged);
    // One millionth above 0.2, a relative difference below the 1e-5 or so that Qt's fuzzy
    // comparison of floats tolerates. The missing signal also shows that the starting value is
    // about 0.2.
    painter.setMinDistance(0.2f * (1 + 1e-6f));
    EXPECT_EQ(changed.count(), 0);
    painter.setMinDistance(0.3f);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FLOAT_EQ(changed.at(0).at(0).toFloat(), 0.3f);
    painter.setMinDistance(0.3f);
    EXPECT_EQ(changed.count(), 1);
}

// Each stored frame gets the next generation; a paint records the generation of the frame it
// drew, so frames replaced before a paint show as stored but never painted.
TEST(ImagePainter, PaintsRecordTheGenerationOfTheFrameDrawn) {
    PaintedSource s;
    // In order: frames stored, generation last painted, number of distinct frames painted. A
    // lambda, so every comparison reads the current values.
    const auto counts = [&] {
        return std::array<std::uint64_t, 3>{s.data.generation(), s.data.paintedGeneration(), s.data.paintedFrames()};
    };
    // Painting before any frame was stored must not count as a painted frame.
    s.paint(QSize(8, 4));
    EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{0, 0, 0}));

    s.show(ImageData::Gray, 4, 2, std::vector<std::uint8_t>(8, 1));
    EXPECT_EQ(s.data.frame().generation, 1u);
    s.paint(QSize(8, 4));
    s.paint(QSize(16, 8));  // a repaint of the same frame is no new frame
    EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{1, 1, 1}));

    s.show(ImageData::Gray, 4, 2, std::vector<std::uint8_t>(8, 2));
    // Generation 2 is replaced here before a paint, so the counts go to 3 stored, generation 3
    // painted and only 2 frames painted.
    s.data.set(4, 2, exactBuffer(std::vector<std::uint8_t>(8, 3)), 8, {QPoint(1, 1)});
    EXPECT_EQ(s.data.frame().generation, 3u);
    const QImage drawn = s.paint(QSize(4, 2));
    EXPECT_EQ(pixelAt(drawn, 3, 1), 0x030303u);  // the newest frame, away from its keypoint
    EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{3, 3, 2}));

    // An empty frame (a blanked stream) is drawn black and counts like any other.
    s.data.set(0, 0, nullptr, 0);
    EXPECT_TRUE(allBlack(s.paint(QSize(4, 2))));
    EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{4, 4, 3}));

    // A second painter late with an older frame changes nothing.
    EXPECT_FALSE(s.data.markPainted(2));
    EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{4, 4, 3}));
}

// The scene graph syncs for whatever changed in the window, and the GUI thread waits meanwhile, so
// a frame stored during that wait has its notification still queued. The sync draws it anyway; a
// grab syncs without handling queued events, as such a sync does. A hidden painter draws nothing,
// even when its notification is handled, and draws the newest frame once shown.
TEST(ImagePainter, SyncDrawsAFrameWhoseNotificationIsStillQueued) {
#if defined(__SANITIZE_ADDRESS__)
    // A window's first OpenGL context makes the uninstrumented software rasteriser keep a few small
    // allocations, on its render thread, to the process exit; their frames do not unwind, so no
    // suppression can name them. The memory pass draws no window.
    GTEST_SKIP() << "draws a window; run in the plain build";
#endif
    QQuickWindow window;
    window.resize(8, 4);
    ImageData data;
    auto* painter = new ImagePainter(window.contentItem());
    painter->setSize(QSizeF(8, 4));
    painter->setSource(&data);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 32 bytes are one frame of 8 x 4 grey pixels. The levels 50, 120 and 200 appear below as
    // 0x32, 0x78 and 0xc8.
    const auto grey = [](std::uint8_t level) { return exactBuffer(std::vector<std::uint8_t>(32, level)); };
    data.set(8, 4, grey(50), 32);
    // The window renders in its own time, so the first paint is awaited, for at most 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.paintedGeneration() == 1; }, 5000));
    // The first paint learnt the frame's size, which asks for one more repaint.
    QCoreApplication::processEvents();
    EXPECT_EQ(pixelAt(window.grabWindow(), 3, 2), 0x323232u);

    data.set(8, 4, grey(120), 32);
    // No events are processed between the store and this grab; doing so would deliver the
    // notification and hide the case being tested.
    const QImage shot = window.grabWindow();
    EXPECT_EQ(data.paintedGeneration(), 2u);
    EXPECT_EQ(pixelAt(shot, 3, 2), 0x787878u);

    painter->setVisible(false);
    QCoreApplication::processEvents();
    // This grab takes the hidden state to the scene graph before the next frame is stored, so that
    // frame meets a painter already hidden.
    window.grabWindow();
    data.set(8, 4, grey(200), 32);
    QCoreApplication::processEvents();
    window.grabWindow();
    // Still 2, although the notification was handled and the window grabbed: a hidden painter must
    // not report frames as painted.
    EXPECT_EQ(data.paintedGeneration(), 2u);
    painter->setVisible(true);
    EXPECT_EQ(pixelAt(window.grabWindow(), 3, 2), 0xc8c8c8u);
    EXPECT_EQ(data.paintedGeneration(), 3u);
}
