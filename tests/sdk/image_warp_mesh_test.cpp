// Warp meshes: interpolation tables, grey and RGB warping against cv::remap, single-pixel
// sampling and access, and the refused inputs.
#include <wq/image_warp_mesh.h>

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

GrayScaleImage grayImage(const cv::Mat& m) {
    auto bytes = std::make_shared_for_overwrite<std::uint8_t[]>(m.total() * m.elemSize());
    std::memcpy(bytes.get(), m.data, m.total() * m.elemSize());
    return {std::size_t(m.cols), std::size_t(m.rows), std::shared_ptr<const std::uint8_t>(bytes, bytes.get())};
}

RgbImage rgbImage(const cv::Mat& m) {
    const GrayScaleImage g = grayImage(m);
    return {g.width, g.height, g.data};
}

cv::Mat noise(int width, int height, int type, unsigned seed) {
    cv::Mat m(height, width, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(ImageWarpMesh, InterpolationTables) {
    constexpr int W = 20, H = 10;
    struct Case {
        std::array<float, 2> position;
        std::array<std::int32_t, 4> indices;  // {-1...} when no source
        std::array<float, 4> weights;
    };
    const std::array<std::int32_t, 4> none{-1, -1, -1, -1};
    const std::array<float, 4> noWeights{-1, -1, -1, -1};
    const Case cases[] = {
        {{5, 7}, {5 + W * 7, 6 + W * 7, 5 + W * 8, 6 + W * 8}, {1, 0, 0, 0}},
        {{5.25f, 7.5f}, {5 + W * 7, 6 + W * 7, 5 + W * 8, 6 + W * 8}, {0.375f, 0.125f, 0.375f, 0.125f}},
        {{0, 0}, {0, 1, W, W + 1}, {1, 0, 0, 0}},
        {{W - 1.5f, H - 1.5f}, {W - 2 + W * (H - 2), W - 1 + W * (H - 2), W - 2 + W * (H - 1), W - 1 + W * (H - 1)},
         {0.25f, 0.25f, 0.25f, 0.25f}},
        // The last column and row have no right or lower neighbour.
        {{W - 1, 3}, none, noWeights},
        {{3, H - 1}, none, noWeights},
        {{W - 1.0001f, 3}, {W - 2 + W * 3, W - 1 + W * 3, W - 2 + W * 4, W - 1 + W * 4}, {}},
        {{-0.01f, 3}, none, noWeights},
        {{-1, -1}, none, noWeights},
        {{kNaN, 3}, none, noWeights},
        {{3, std::numeric_limits<float>::infinity()}, none, noWeights},
        {{1e30f, 1e30f}, none, noWeights},
        {{-1e30f, 2}, none, noWeights},
    };
    ImageWarpMesh mesh(W, H);
    ASSERT_EQ(mesh.pixels().size(), std::size_t(W * H));
    for (const auto& p : mesh.pixels()) EXPECT_EQ(p, (std::array<float, 2>{-1, -1}));
    EXPECT_TRUE(mesh.indices().empty());
    int k = 0;
    for (const Case& c : cases) mesh.pixel(k % W, k / W) = c.position, ++k;
    mesh.initBilinearInterpolate(W, H);
    ASSERT_EQ(mesh.indices().size(), std::size_t(W * H));
    ASSERT_EQ(mesh.weights().size(), std::size_t(W * H));
    k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << k << " (" << c.position[0] << ", " << c.position[1] << ")");
        EXPECT_EQ(mesh.indices()[k], c.indices);
        if (c.indices[0] < 0) {
            EXPECT_EQ(mesh.weights()[k], noWeights);
        } else {
            float sum = 0;
            for (float w : mesh.weights()[k]) sum += w;
            EXPECT_NEAR(sum, 1.f, 1e-6f);
            if (c.weights != std::array<float, 4>{}) {
                for (int n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(mesh.weights()[k][n], c.weights[n]) << n;
            }
        }
        ++k;
    }
    // Pixels left at (-1, -1) have no source either.
    EXPECT_EQ(mesh.indices().back(), none);

    // A rebuild does not append.
    mesh.initBilinearInterpolate(W, H);
    EXPECT_EQ(mesh.indices().size(), std::size_t(W * H));
}

// The tables as built one entry at a time with floor, the form the built tables must match bit for bit.
void referenceTables(const ImageWarpMesh& mesh, std::vector<std::array<std::int32_t, 4>>& indices,
                     std::vector<std::array<float, 4>>& weights) {
    const int W = mesh.width();
    const float xLimit = float(W) - 1.f, yLimit = float(mesh.height()) - 1.f;
    for (const auto& [x, y] : mesh.pixels()) {
        if (!(x >= 0.f && x < xLimit && y >= 0.f && y < yLimit)) {
            indices.push_back({-1, -1, -1, -1});
            weights.push_back({-1.f, -1.f, -1.f, -1.f});
            continue;
        }
        const float fx0 = std::floor(x), fy0 = std::floor(y);
        const float dx = x - fx0, dy = y - fy0;
        const std::int32_t top = std::int32_t(fx0) + W * std::int32_t(fy0);
        indices.push_back({top, top + 1, top + W, top + W + 1});
        weights.push_back({(1.f - dx) * (1.f - dy), dx * (1.f - dy), (1.f - dx) * dy, dx * dy});
    }
}

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The tables are built several entries at a time and, by fromRows, a row at a time with the
// positions: both give the bits of the one-entry form, on every position a mesh can hold. The
// sizes leave partial groups at the end of rows and of the whole mesh.
TEST(ImageWarpMesh, TablesHaveTheBitsOfTheOneEntryForm) {
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    for (const auto [W, H] : {std::array<int, 2>{37, 23}, {4, 3}, {1, 1}, {2, 9}, {301, 2}}) {
        SCOPED_TRACE(::testing::Message() << W << "x" << H);
        const float xLimit = float(W) - 1.f, yLimit = float(H) - 1.f;
        const std::vector<std::array<float, 2>> edges = {
            {-0.f, 0.5f}, {0.5f, -0.f}, {-0.f, -0.f}, {tiny, tiny}, {0.f, 0.f},
            {std::nextafter(xLimit, 0.f), std::nextafter(yLimit, 0.f)}, {xLimit, 0.5f}, {0.5f, yLimit},
            {kNaN, 0.5f}, {0.5f, kNaN}, {inf, 0.5f}, {0.5f, -inf}, {-tiny, 0.5f}, {1e30f, 0.5f},
            {0.5f, -1e30f}, {-1.f, -1.f}, {3.999999f, 0.25f},
        };
        std::mt19937 rng(unsigned(W * 100 + H));
        std::uniform_real_distribution<float> along(-2.f, float(W) + 1.f), across(-2.f, float(H) + 1.f);
        std::vector<std::array<float, 2>> positions(std::size_t(W) * H);
        for (std::size_t k = 0; k < positions.size(); ++k)
            positions[k] = k % 3 == 2 ? edges[(k / 3) % edges.size()] : std::array<float, 2>{along(rng), across(rng)};

        ImageWarpMesh mesh{std::uint16_t(W), std::uint16_t(H)};
        for (std::size_t k = 0; k < positions.size(); ++k) mesh.pixel(int(k) % W, int(k) / W) = positions[k];
        mesh.initBilinearInterpolate(std::uint16_t(W), std::uint16_t(H));
        std::vector<std::array<std::int32_t, 4>> indices;
        std::vector<std::array<float, 4>> weights;
        referenceTables(mesh, indices, weights);
        EXPECT_TRUE(sameBytes(mesh.indices(), indices));
        EXPECT_TRUE(sameBytes(mesh.weights(), weights));

        // Every fifth position left as received: those are (-1, -1) as in the constructor's mesh.
        ImageWarpMesh unset{std::uint16_t(W), std::uint16_t(H)};
        for (std::size_t k = 0; k < positions.size(); ++k)
            if (k % 5 != 4) unset.pixel(int(k) % W, int(k) / W) = positions[k];
        unset.initBilinearInterpolate(std::uint16_t(W), std::uint16_t(H));
        std::vector<int> rowsSeen;
        const ImageWarpMesh built =
            ImageWarpMesh::fromRows(std::uint16_t(W), std::uint16_t(H), [&](int y, std::array<float, 2>* row) {
                rowsSeen.push_back(y);
                for (int x = 0; x < W; ++x) {
                    EXPECT_EQ(row[x], (std::array<float, 2>{-1.f, -1.f}));
                    const std::size_t k = std::size_t(y) * W + x;
                    if (k % 5 != 4) row[x] = positions[k];
                }
            });
        EXPECT_EQ(rowsSeen.size(), std::size_t(H));
        EXPECT_TRUE(std::is_sorted(rowsSeen.begin(), rowsSeen.end()));
        EXPECT_EQ(built.width(), W);
        EXPECT_EQ(built.height(), H);
        EXPECT_TRUE(sameBytes(built.pixels(), unset.pixels()));
        EXPECT_TRUE(sameBytes(built.indices(), unset.indices()));
        EXPECT_TRUE(sameBytes(built.weights(), unset.weights()));
    }
}

TEST(ImageWarpMesh, RefusedInputs) {
    log::getLogger()->set_level(spdlog::level::info);
    LogCapture logs(log::getLogger());
    const GrayScaleImage source = grayImage(noise(8, 6, CV_8UC1, 1));

    ImageWarpMesh noTables(8, 6);
    EXPECT_EQ(noTables.unwarp(source).data, nullptr);
    EXPECT_TRUE(logs.contains(Level::err, "unwarp: source 8x6 does not match mesh 8x6")) << "no tables";

    // The size given is the stride of every index: any other is refused.
    noTables.initBilinearInterpolate(6, 8);
    EXPECT_TRUE(logs.contains(Level::err, "initBilinearInterpolate: size 6x8 does not match mesh 8x6"));
    EXPECT_TRUE(noTables.indices().empty());
    EXPECT_TRUE(noTables.weights().empty());

    ImageWarpMesh mesh(8, 6);
    mesh.initBilinearInterpolate(8, 6);
    const struct {
        GrayScaleImage source;
        const char* message;
    } cases[] = {
        {grayImage(noise(6, 8, CV_8UC1, 2)), "unwarp: source 6x8 does not match mesh 8x6"},
        {grayImage(noise(8, 5, CV_8UC1, 2)), "unwarp: source 8x5 does not match mesh 8x6"},
        {{8, 6, nullptr}, "unwarp: source 8x6 does not match mesh 8x6"},
    };
    for (const auto& c : cases) {
        const GrayScaleImage out = mesh.unwarp(c.source);
        EXPECT_EQ(out.width, 0u);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_TRUE(logs.contains(Level::err, c.message)) << c.message;
    }
    const RgbImage rgb = mesh.unwarp(rgbImage(noise(6, 8, CV_8UC3, 3)));
    EXPECT_EQ(rgb.data, nullptr);

    // An empty mesh (a failed rectification) gives an empty image without a word.
    logs.clear();
    EXPECT_EQ(ImageWarpMesh().unwarp(source).data, nullptr);
    EXPECT_TRUE(logs.lines().empty());
    // Whatever the source: 255 where there is no source.
    const GrayScaleImage blank = mesh.unwarp(source);
    ASSERT_NE(blank.data, nullptr);
    for (std::size_t k = 0; k < 48; ++k) EXPECT_EQ(blank.data.get()[k], 255);
}

// Positions on OpenCV's 1/32-pixel grid make its fixed-point weights exact: cv::remap rounds the
// same exact sum that unwarp truncates.
TEST(ImageWarpMesh, UnwarpMatchesRemapOnItsGrid) {
    constexpr int W = 96, H = 64;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-2.f, W + 1.f), y(-2.f, H + 1.f);
    ImageWarpMesh mesh(W, H);
    cv::Mat mapX(H, W, CV_32FC1), mapY(H, W, CV_32FC1);
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            std::array<float, 2> p{std::round(x(rng) * 32.f) / 32.f, std::round(y(rng) * 32.f) / 32.f};
            if ((i * W + j) % 17 == 0) p = {-1, -1};
            if ((i * W + j) % 23 == 0) p = {float(j % (W - 1)), float(i % (H - 1))};  // integer positions
            mesh.pixel(j, i) = p;
            mapX.at<float>(i, j) = p[0];
            mapY.at<float>(i, j) = p[1];
        }
    }
    mesh.initBilinearInterpolate(W, H);

    const cv::Mat grey = noise(W, H, CV_8UC1, 11), colour = noise(W, H, CV_8UC3, 12);
    cv::Mat greyRef, colourRef;
    cv::remap(grey, greyRef, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::remap(colour, colourRef, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    const GrayScaleImage greyOut = mesh.unwarp(grayImage(grey));
    const RgbImage colourOut = mesh.unwarp(rgbImage(colour));
    ASSERT_EQ(greyOut.width, std::size_t(W));
    ASSERT_EQ(greyOut.height, std::size_t(H));
    ASSERT_EQ(colourOut.width, std::size_t(W));
    ASSERT_EQ(colourOut.height, std::size_t(H));

    int withSource = 0, rounded = 0;
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            const std::size_t k = std::size_t(i) * W + j;
            if (mesh.indices()[k][0] < 0) {
                EXPECT_EQ(greyOut.data.get()[k], 255) << j << "," << i;
                for (int c = 0; c < 3; ++c) EXPECT_EQ(colourOut.data.get()[3 * k + c], 0) << j << "," << i;
                continue;
            }
            ++withSource;
            const int d = int(greyRef.at<std::uint8_t>(i, j)) - int(greyOut.data.get()[k]);
            EXPECT_TRUE(d == 0 || d == 1) << j << "," << i << ": " << d;
            rounded += d;
            for (int c = 0; c < 3; ++c) {
                const int dc = int(colourRef.at<cv::Vec3b>(i, j)[c]) - int(colourOut.data.get()[3 * k + c]);
                EXPECT_TRUE(dc == 0 || dc == 1) << j << "," << i << " channel " << c << ": " << dc;
            }
        }
    }
    EXPECT_GT(withSource, W * H / 2);
    EXPECT_GT(rounded, 0);  // the truncation is seen, not hidden by integer positions only
}

// The exact bytes of the rule: per channel w0·top-left + w1·top-right + w2·bottom-left +
// w3·bottom-right in float, added in that order, truncated; 0 (RGB) or 255 (grey) without a source.
std::vector<std::uint8_t> referenceUnwarp(const ImageWarpMesh& mesh, const std::uint8_t* src, int channels) {
    std::vector<std::uint8_t> out(mesh.indices().size() * channels);
    for (std::size_t k = 0; k < mesh.indices().size(); ++k) {
        const auto& i = mesh.indices()[k];
        const auto& w = mesh.weights()[k];
        for (int c = 0; c < channels; ++c) {
            if (i[0] < 0) {
                out[k * channels + c] = channels == 1 ? 255 : 0;
                continue;
            }
            float sum = float(src[i[0] * channels + c]) * w[0];
            sum += float(src[i[1] * channels + c]) * w[1];
            sum += float(src[i[2] * channels + c]) * w[2];
            sum += float(src[i[3] * channels + c]) * w[3];
            out[k * channels + c] = static_cast<std::uint8_t>(static_cast<int>(sum));
        }
    }
    return out;
}

// The warping reads each pair of neighbours in wide loads; a source buffer of exactly its size
// (no allocator slack after it) lets the address sanitizer see any byte read past either end.
TEST(ImageWarpMesh, UnwarpMatchesScalarReference) {
    const struct {
        int width, height;
    } sizes[] = {{2, 2}, {3, 2}, {2, 5}, {7, 3}, {33, 17}, {640, 4}};
    std::mt19937 rng(5);
    for (const auto& size : sizes) {
        const int W = size.width, H = size.height;
        SCOPED_TRACE(::testing::Message() << W << "x" << H);
        std::uniform_real_distribution<float> x(-1.5f, W + 0.5f), y(-1.5f, H + 0.5f), fraction(0.f, 1.f);
        ImageWarpMesh mesh{std::uint16_t(W), std::uint16_t(H)};
        for (int k = 0; k < W * H; ++k) {
            std::array<float, 2> p{x(rng), y(rng)};
            switch (k % 8) {
                // The last cell with a source: its bottom-right neighbour is the image's last pixel.
                case 0: p = {W - 2 + fraction(rng), H - 2 + fraction(rng)}; break;
                // The last column has no source (early in the table, so that 2 × 2 has one too).
                case 1: p = {float(W - 1), fraction(rng) * (H - 1)}; break;
                case 2: p = {0.f, 0.f}; break;
                case 3: p = {W - 1.0001f, H - 1.0001f}; break;
                case 4: p = {fraction(rng) * (W - 1), float(H - 1)}; break;  // the last row: no source
                default: break;
            }
            mesh.pixel(k % W, k / W) = p;
        }
        // The last output pixel takes the last source cell too: its store ends the output.
        mesh.pixel(W - 1, H - 1) = {W - 1.5f, H - 1.5f};
        mesh.initBilinearInterpolate(std::uint16_t(W), std::uint16_t(H));

        for (const int channels : {1, 3}) {
            const std::size_t bytes = std::size_t(W) * H * channels;
            // Noise, then every byte 255, where sums of weights above 1 would show in the truncation.
            for (const bool saturated : {false, true}) {
                std::shared_ptr<std::uint8_t> source(new std::uint8_t[bytes], std::default_delete<std::uint8_t[]>());
                std::uniform_int_distribution<int> value(0, 255);
                for (std::size_t b = 0; b < bytes; ++b) source.get()[b] = saturated ? 255 : std::uint8_t(value(rng));
                const std::vector<std::uint8_t> expected = referenceUnwarp(mesh, source.get(), channels);
                const std::uint8_t* out = nullptr;
                GrayScaleImage greyOut;
                RgbImage rgbOut;
                if (channels == 1) {
                    greyOut = mesh.unwarp(GrayScaleImage{std::size_t(W), std::size_t(H), source});
                    out = greyOut.data.get();
                } else {
                    rgbOut = mesh.unwarp(RgbImage{std::size_t(W), std::size_t(H), source});
                    out = rgbOut.data.get();
                }
                ASSERT_NE(out, nullptr);
                int mismatches = 0;
                for (std::size_t b = 0; b < bytes && mismatches < 10; ++b) {
                    if (out[b] == expected[b]) continue;
                    ++mismatches;
                    ADD_FAILURE() << channels << " channel(s), pixel " << b / channels << " channel "
                                  << b % channels << ": " << int(out[b]) << " instead of " << int(expected[b]);
                }
            }
        }
        // Both kinds of pixel were seen, and the last one reads the image's last pixel.
        const auto& indices = mesh.indices();
        EXPECT_EQ(indices.back()[3], W * H - 1);
        EXPECT_TRUE(std::any_of(indices.begin(), indices.end(), [](const auto& i) { return i[0] < 0; }));
    }
}

TEST(ImageWarpMesh, SingleSample) {
    // 4 × 3 image, values 10·row + column.
    cv::Mat m(3, 4, CV_8UC1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m.at<std::uint8_t>(r, c) = std::uint8_t(10 * r + c);
    const GrayScaleImage image = grayImage(m);
    const struct {
        float x, y;
        bool ok;
        int value;
    } cases[] = {
        {0, 0, true, 0},
        {3, 2, true, 23},         // the corner: the neighbours outside have weight 0
        {3, 0.5f, true, 8},       // last column: 3·0.5 + 13·0.5
        {1.5f, 2, true, 21},      // last row: 21·0.5 + 22·0.5 = 21.5, truncated
        {1.25f, 0.5f, true, 6},   // 0.75·(1 + 11)/2 + 0.25·(2 + 12)/2 = 6.25
        {-0.01f, 0, false, 0},
        {0, -0.01f, false, 0},
        {4 - 0.99f, 0, false, 0},  // beyond width − 1
        {0, 3 - 0.99f, false, 0},
        {kNaN, 1, false, 0},
        {1, kNaN, false, 0},
        {std::numeric_limits<float>::infinity(), 1, false, 0},
    };
    for (const auto& c : cases) {
        std::uint8_t value = 77;
        EXPECT_EQ(bilinear_interpolation(image, c.x, c.y, value), c.ok) << c.x << "," << c.y;
        EXPECT_EQ(value, c.ok ? c.value : 77) << c.x << "," << c.y;
    }
    std::uint8_t value = 77;
    EXPECT_FALSE(bilinear_interpolation(GrayScaleImage{}, 0.f, 0.f, value));
    EXPECT_FALSE(bilinear_interpolation(GrayScaleImage{4, 3, nullptr}, 0.f, 0.f, value));
    EXPECT_EQ(value, 77);
}

TEST(ImageWarpMesh, CheckedPixelAccess) {
    cv::Mat m(3, 4, CV_8UC1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m.at<std::uint8_t>(r, c) = std::uint8_t(10 * r + c);
    const GrayScaleImage image = grayImage(m);
    EXPECT_EQ(at(image, 0, 0), 0);
    EXPECT_EQ(at(image, 3, 2), 23);
    EXPECT_EQ(&at(image, 1, 2), image.data.get() + 9);
    EXPECT_THROW(at(image, 4, 0), std::out_of_range);
    EXPECT_THROW(at(image, 0, 3), std::out_of_range);
    EXPECT_THROW(at(GrayScaleImage{4, 3, nullptr}, 0, 0), std::out_of_range);
}

}  // namespace
}  // namespace wq::test
