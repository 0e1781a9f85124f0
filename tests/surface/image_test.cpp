/*
 * Checks the image type, and the border tests of the tangent-plane image and the camera, against
 * tables, plain loops and OpenCV. The border table runs one list of points through the different
 * isInside functions, because their upper bounds and rounding differ. The sharing test follows the
 * reference count and the memory behind copies, views and wrapped buffers. The pixel operations
 * run on reproducible random images and are compared value by value, exactly where the arithmetic
 * allows it and within a small tolerance for interpolation.
 */
#include "slam/surface/camera.h"
#include "slam/surface/image.h"
#include "slam/surface/tangent_planes.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Takes the low byte of each draw. The standard fixes the output of mt19937, so a seed gives the
// same image on any platform.
sr::Image<std::uint8_t> randomBytes(int w, int h, unsigned seed) {
    sr::Image<std::uint8_t> img(w, h);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.pixelCount(); ++i) img.data[i] = std::uint8_t(rng());
    return img;
}

// Wraps the pixels without copying them: the Mat is valid only as long as the image's buffer
// lives.
cv::Mat asMat(const sr::Image<std::uint8_t>& img) {
    return cv::Mat(img.height, img.width, CV_8UC1, img.data.get());
}

// Every border test of the surface types in one table: the image's isInside<5>, the tangent-plane
// image's isInside (unrounded bounds, then its label) and the camera's isInsideImage<6>.
TEST(SrImage, BorderTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const sr::Image<std::uint8_t> image(640, 480);

    sr::TangentPlanes planes(20, 10, 7);
    // Gives all cells plane 0, so that at first only the bounds decide. Then cell (5, 3), at index
    // 3 · 20 + 5 = 65, is left without a plane to test the label check.
    std::fill(planes.planeIndex.begin(), planes.planeIndex.end(), 0u);
    planes.planeIndex[3 * 20 + 5] = sr::TangentPlanes::kNoPlane;

    const float model_values[] = {640, 480, 400, 400, 320, 240};
    sr::CameraInWorld camera{{}, fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, model_values)};

    enum Kind { ImageB5, PlanesF, PlanesD, PlanesI, CamI6, CamF6 };
    struct Case {
        Kind kind;
        float x, y;
        bool inside;
    };
    // The upper bounds differ. On 640 columns isInside<5> accepts 5 ≤ x < 635, while
    // isInsideImage<6> accepts 6 ≤ x ≤ 633 and refuses 633.01. The planes compare the unrounded
    // position with [0, 19], so -0.4 and 19.4 fail though they would round to valid cells. Only
    // then do they round to find the label: 5.4 and 4.5 both land on column 5, which has no plane
    // in row 3, and 5.6 lands on column 6. NaN is outside in all of them.
    const Case cases[] = {
        {ImageB5, 5, 5, true},        {ImageB5, 4.99f, 5, false},    {ImageB5, 634.99f, 5, true},
        {ImageB5, 635, 5, false},     {ImageB5, 5, 474.9f, true},    {ImageB5, 5, 475, false},
        {ImageB5, nan, 5, false},     {ImageB5, 5, 4.5f, false},
        {PlanesF, -0.4f, 3, false},   {PlanesF, 0, 3, true},         {PlanesF, 20 - 0.6f, 0, false},
        {PlanesF, 20 - 1.4f, 0, true}, {PlanesF, 5.4f, 3, false},    {PlanesF, 5.6f, 3, true},
        {PlanesF, 0, 9.0f, true},     {PlanesF, 0, 9.01f, false},    {PlanesF, nan, 0, false},
        {PlanesD, -0.4f, 3, false},   {PlanesD, 20 - 1.4f, 9, true}, {PlanesD, 4.5f, 3, false},
        {PlanesI, 19, 9, true},       {PlanesI, 20, 9, false},       {PlanesI, -1, 0, false},
        {PlanesI, 5, 3, false},       {PlanesI, 0, 10, false},
        {CamI6, 6, 6, true},          {CamI6, 5, 6, false},          {CamI6, 6, 5, false},
        {CamI6, 633, 6, true},        {CamI6, 634, 6, false},        {CamI6, 6, 473, true},
        {CamI6, 6, 474, false},
        {CamF6, 6, 6, true},          {CamF6, 5.99f, 6, false},      {CamF6, 633.0f, 6, true},
        {CamF6, 633.01f, 6, false},   {CamF6, 6, 473.0f, true},      {CamF6, 6, 473.01f, false},
        {CamF6, nan, 6, false},
    };
    for (const Case& c : cases) {
        bool got = false;
        switch (c.kind) {
            case ImageB5: got = image.isInside<5>(Eigen::Vector2f(c.x, c.y)); break;
            case PlanesF: got = planes.isInside(Eigen::Vector2f(c.x, c.y)); break;
            case PlanesD: got = planes.isInside(Eigen::Vector2d(c.x, c.y)); break;
            case PlanesI: got = planes.isInside(Eigen::Vector2i(int(c.x), int(c.y))); break;
            case CamI6: got = camera.isInsideImage<6>(Eigen::Vector2i(int(c.x), int(c.y))); break;
            case CamF6: got = camera.isInsideImage<6>(Eigen::Vector2f(c.x, c.y)); break;
        }
        EXPECT_EQ(got, c.inside) << "kind " << c.kind << " at (" << c.x << ", " << c.y << ")";
    }
    // An Eigen expression, as when a pixel is rescaled between resolutions.
    EXPECT_TRUE(image.isInside<5>(Eigen::Vector2f(3, 3) * 2.0f));
    // The scaled point is (4, 6), so x falls short of the border of 5 although y passes.
    EXPECT_FALSE(image.isInside<5>(Eigen::Vector2f(2, 3) * 2.0f));
}

TEST(SrImage, CopiesShareOneBufferAndForeignMemoryIsNotFreed) {
    sr::Image<float> a(8, 4);
    EXPECT_EQ(a.data.use_count(), 1);
    sr::Image<float> b = a;
    // Adding const to the pixel type still shares the buffer; the view counts as a third owner and
    // sees later writes made through b.
    sr::Image<const float> view = a;
    EXPECT_EQ(b.data.get(), a.data.get());
    EXPECT_EQ(view.data.get(), a.data.get());
    EXPECT_EQ(a.data.use_count(), 3);
    b(2, 1) = 5.0f;
    EXPECT_EQ(view(2, 1), 5.0f);
    {
        // A copy adds an owner for the length of the block, and the count must fall back to 3
        // after it.
        const sr::Image<float> c(b);
        EXPECT_EQ(a.data.use_count(), 4);
    }
    EXPECT_EQ(a.data.use_count(), 3);

    // Memory of a vector, wrapped: the vector frees it, not the image (ASan reports a double or
    // mismatched free otherwise).
    std::vector<float> foreign(12, 1.5f);
    {
        const sr::Image<const float> wrapped(4, 3, foreign.data());
        const sr::Image<const float> copy = wrapped;
        EXPECT_EQ(copy.data.get(), foreign.data());
        EXPECT_EQ(copy(3, 2), 1.5f);
    }
    std::vector<std::uint32_t> labels(6, 7u);
    {
        const sr::Image<std::uint32_t> wrapped(3, 2, labels.data());
        // A const image protects its size and pointer, not its pixels. The write lands in the
        // vector at 1 · 3 + 1 = 4.
        wrapped(1, 1) = 9u;
    }
    EXPECT_EQ(labels[4], 9u);
    EXPECT_EQ(foreign[11], 1.5f);

    // Two channels: channel c of (x, y) at (y·w + x)·2 + c.
    sr::Image<std::uint16_t, 2> two(3, 2);
    // Index (1 · 3 + 2) · 2 + 1 = 11 is the last of the 12 elements, so a wrong stride or channel
    // order would miss it.
    two.at(2, 1, 1) = 77;
    EXPECT_EQ(two.data[(1 * 3 + 2) * 2 + 1], 77);

    EXPECT_THROW(sr::Image<float>(-1, 3), std::invalid_argument);
}

// 641 × 401: the odd last column and row are dropped by the binning.
TEST(SrImage, CastBinningAndDerivativeAgainstPlainLoopsAndOpenCv) {
    const int w = 641, h = 401;
    const sr::Image<std::uint8_t> img = randomBytes(w, h, 3);
    // Reads the buffer by its row-major index and not through the image's own accessor, which
    // keeps the reference independent. The int result lets differences go negative.
    auto I = [&](int x, int y) { return int(img.data[std::size_t(y) * w + x]); };

    const sr::Image<const float> f = img.cast();
    ASSERT_EQ(f.width, w);
    ASSERT_EQ(f.height, h);
    // The cast has to own new memory, since its pixels have another type and size.
    EXPECT_NE(static_cast<const void*>(f.data.get()), static_cast<const void*>(img.data.get()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(f(x, y), float(I(x, y)));

    const sr::Image<std::uint8_t> bin = img.binning2x2();
    ASSERT_EQ(bin.width, 320);
    ASSERT_EQ(bin.height, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // The sum is formed in int, up to 1020, and divided once with truncation: 1 + 2 + 3 +
            // 4 = 10 gives 2.
            const int sum = I(2 * x, 2 * y) + I(2 * x + 1, 2 * y) + I(2 * x, 2 * y + 1) + I(2 * x + 1, 2 * y + 1);
            ASSERT_EQ(bin(x, y), sum / 4) << x << " " << y;
        }

    // OpenCV's area resize of the even crop, in float so that it does not round: ours is its floor.
    cv::Mat crop;
    asMat(img)(cv::Rect(0, 0, 640, 400)).convertTo(crop, CV_32F);
    cv::Mat area;
    cv::resize(crop, area, cv::Size(320, 200), 0, 0, cv::INTER_AREA);
    // Means of four integers are multiples of 0.25, so adding 1e-4 before the floor only repairs a
    // value just under an integer and never lifts 0.75 to the next one.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(int(bin(x, y)), int(std::floor(area.at<float>(y, x) + 1e-4f)));

    const sr::Image<std::uint8_t> der = img.derivative();
    ASSERT_EQ(der.width, w);
    ASSERT_EQ(der.height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int expected = 0;
            // Half the sum of the two absolute central differences, truncated: differences of 5
            // and 0 give 2. The largest value is (255 + 255) · 0.5 = 255, which still fits a byte.
            // The outermost pixels lack a neighbour and must be 0.
            if (x > 0 && y > 0 && x < w - 1 && y < h - 1)
                expected = int((std::abs(I(x + 1, y) - I(x - 1, y)) + std::abs(I(x, y + 1) - I(x, y - 1))) * 0.5);
            ASSERT_EQ(int(der(x, y)), expected) << x << " " << y;
        }
}

// cv::remap quantises positions to 1/32 pixel (INTER_TAB_SIZE), so the positions are drawn on
// that grid; integral positions are among them.
TEST(SrImage, BilinearAgainstRemap) {
    const int w = 97, h = 61;
    sr::Image<float> img(w, h);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    for (std::size_t i = 0; i < img.pixelCount(); ++i) img.data[i] = value(rng);
    const cv::Mat mat(h, w, CV_32FC1, img.data.get());

    // The largest draws are 3071 / 32 ≈ 95.97 and 1919 / 32 ≈ 59.97, below the last column 96 and
    // row 60. The right and lower neighbours of a position thus stay in the image.
    std::uniform_int_distribution<int> gx(0, (w - 1) * 32 - 1), gy(0, (h - 1) * 32 - 1);
    std::vector<Eigen::Vector2f> positions = {{0, 0}, {5, 7}, {w - 2.0f, h - 2.0f}, {10.5f, 3}};
    for (int i = 0; i < 2000; ++i) positions.emplace_back(gx(rng) / 32.0f, gy(rng) / 32.0f);
    // The maps form a single row, so remap writes the sample of position i to column i of its
    // result.
    cv::Mat mapx(1, int(positions.size()), CV_32FC1), mapy(1, int(positions.size()), CV_32FC1);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        mapx.at<float>(0, int(i)) = positions[i].x();
        mapy.at<float>(0, int(i)) = positions[i].y();
    }
    cv::Mat ref;
    cv::remap(mat, ref, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    for (std::size_t i = 0; i < positions.size(); ++i)
        ASSERT_NEAR(img.bilinear(positions[i].x(), positions[i].y()), ref.at<float>(0, int(i)), 1e-4f * 255.0f)
            << positions[i].transpose();
    // At an integral position the neighbours have weight 0 and the pixel must come back exactly.
    EXPECT_EQ(img.bilinear(5, 7), img(5, 7));
}

}  // namespace
