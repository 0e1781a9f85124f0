#include "slam/surface/texturing.h"

#include "tests/support/slam_console_capture.h"
#include "tests/surface_tof/tof_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>

namespace {

constexpr float kWidth = 200, kHeight = 160, kFocal = 100, kU0 = 100, kV0 = 80;

std::shared_ptr<fq::CameraModel_<float>> pinhole(float w, float h, float f, float cx, float cy) {
    const float v[6] = {w, h, f, f, cx, cy};
    return fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, std::span<const float>(v, 6));
}

std::shared_ptr<fq::CameraModel_<double>> depthPinhole() {
    const double v[6] = {224, 172, 210, 210, 111.5, 85.5};
    return fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, std::span<const double>(v, 6));
}

// The point at depth z that the texture camera (at the origin) sees at pixel p.
Eigen::Vector3f atPixel(const Eigen::Vector2f& p, float z = 1.0f) {
    return Eigen::Vector3f((p.x() - kU0) / kFocal * z, (p.y() - kV0) / kFocal * z, z);
}

// One triangle, front side towards the cameras at the origin unless backFacing.
std::shared_ptr<sr::Surface> triangle(Eigen::Vector3f a, Eigen::Vector3f b, Eigen::Vector3f c, bool backFacing = false) {
    if (((c - a).cross(b - a).z() > 0) == backFacing) std::swap(b, c);
    auto s = std::make_shared<sr::Surface>();
    s->vertices = {a, b, c};
    s->normals.assign(3, Eigen::Vector3f::UnitZ());
    s->triangles.push_back({0, 1, 2});
    s->center = (a + b + c) / 3.0f;
    return s;
}

std::shared_ptr<sr::Surface> pixelTriangle(Eigen::Vector2f a, Eigen::Vector2f b, Eigen::Vector2f c) {
    return triangle(atPixel(a), atPixel(b), atPixel(c));
}

// The fast variant's texel for image value I at image pixel (x, y): 255·(1 − exp(−G·I/255)).
double fastTexel(double I, double x, double y, double f = 500.0) {
    const double r2 = ((x - kU0) * (x - kU0) + (y - kV0) * (y - kV0)) / (f * f);
    const double G = (1 + r2) * (1 + r2);
    return 255.0 * (1.0 - std::exp(-G * I / 255.0));
}

struct Scene {
    sr::SurfaceReconstructionConfig config{tof_test::tofConfig()};
    sr::MeshingData data;
    std::set<std::int32_t> warned;

    Scene() {
        config.texturing = true;
        config.fisheyeTexturing = false;
        config.voxelSize = 0.01;
        config.textureModels[int(kWidth)] = pinhole(kWidth, kHeight, kFocal, kU0, kV0);
        config.depthModel = depthPinhole();
    }

    // A keyframe whose texture and depth cameras are T; its colour (or grey) image holds
    // value(x, y) in every channel, and its tangent planes see the plane z = wallZ of its frame.
    template <typename F>
    sr::Keyframe& view(int id, F value, const fq::Transform_<double>& T = {}, int width = int(kWidth),
                       double wallZ = 1.0) {
        auto kf = std::make_shared<sr::Keyframe>();
        kf->id = id;
        const int height = int(kHeight);
        kf->textureRgb = sr::Image<float, 3>(width, height);
        kf->textureGrey = sr::Image<float>(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float v = value(x, y);
                kf->textureGrey(x, y) = v;
                for (int c = 0; c < 3; ++c) kf->textureRgb.at(x, y, c) = v;
            }
        kf->planes = tof_test::wallPlanes(*config.depthModel, T, T.R.col(2), T.R.col(2).dot(T.t) + wallZ);
        kf->depthPose = w::PoseT(T, 0.0);
        kf->textureCameraPose = w::PoseT(T, 0.0);
        data.keyframes[id] = kf;
        data.safeKeyframes[id] = sr::SafeKeyframe(*kf);
        return *kf;
    }
    sr::Keyframe& view(int id, float value, const fq::Transform_<double>& T = {}) {
        return view(id, [value](int, int) { return value; }, T);
    }

    sr::TexturingContext context() { return sr::TexturingContext{config, 500.0f, warned}; }
    void fast(const std::shared_ptr<sr::Surface>& s) {
        sr::BlockMeshMap m{{0, s}};
        sr::updateTextureFast(m, data, context());
    }
    void precise(const std::shared_ptr<sr::Surface>& s) {
        sr::BlockMeshMap m{{0, s}};
        sr::updateTexturePrecise(m, data, context());
    }
};

const std::uint8_t* texel(const sr::Surface& s, int x, int y) {
    return s.texture.get() + (std::size_t(y) * std::size_t(s.textureWidth) + std::size_t(x)) * 4;
}

bool untextured(const sr::Surface& s) {
    if (s.textureWidth != 1 || s.textureHeight != 1) return false;
    for (const auto& c : s.textureCoordinates)
        if (c != Eigen::Vector2f(0.5f, 0.5f)) return false;
    const std::uint8_t* t = texel(s, 0, 0);
    return t[0] == 127 && t[1] == 127 && t[2] == 127 && t[3] == 255;
}

TEST(Texturing, IsInsideRoundsToTheNearestPixelAgainstTheMargin) {
    const auto model = pinhole(kWidth, kHeight, kFocal, kU0, kV0);
    struct Row {
        float x, y;
        bool in40, in0;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {39.4f, 80, false, true}, {39.5f, 80, true, true},   {159.4f, 80, true, true}, {159.5f, 80, false, true},
        {100, 39.4f, false, true}, {100, 119.5f, false, true}, {-0.5f, 80, false, false}, {-0.4f, 80, false, true},
        {199.4f, 159.4f, false, true}, {199.5f, 80, false, false}, {nan, 80, false, false}, {100, nan, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(sr::isInside<40>(*model, Eigen::Vector2f(r.x, r.y)), r.in40) << r.x << ", " << r.y;
        EXPECT_EQ(sr::isInside<0>(*model, Eigen::Vector2f(r.x, r.y)), r.in0) << r.x << ", " << r.y;
    }
}

TEST(TexturingFast, TriangleNoViewSeesGetsTheOneGreyTexel) {
    struct Row {
        const char* what;
        bool withView, backFacing, noImage;
    };
    const Row rows[] = {
        {"no keyframe", false, false, false},
        {"back side towards the camera", true, true, false},
        {"keyframe without texture image", true, false, true},
    };
    for (const Row& r : rows) {
        Scene scene;
        if (r.withView) {
            sr::Keyframe& k = scene.view(0, 100.0f);
            if (r.noImage) k.textureRgb = {};
        }
        auto s = triangle(atPixel({90, 70}), atPixel({110, 70}), atPixel({100, 90}), r.backFacing);
        scene.fast(s);
        EXPECT_TRUE(untextured(*s)) << r.what;
        EXPECT_EQ(s->textureCoordinates.size(), 3u) << r.what;
    }
}

// A corner whose rounded column is 39 or width − 40 leaves the 40-pixel margin; 40 and
// width − 41 are inside.
TEST(TexturingFast, CornersMustStayFortyPixelsInside) {
    struct Row {
        float left, right;
        bool textured;
    };
    const Row rows[] = {{39, 59, false}, {40, 60, true}, {140, 160, false}, {139, 159, true}};
    for (const Row& r : rows) {
        Scene scene;
        scene.view(0, 100.0f);
        auto s = pixelTriangle({r.left, 60}, {r.right, 60}, {(r.left + r.right) / 2, 75});
        scene.fast(s);
        EXPECT_EQ(!untextured(*s), r.textured) << r.left << " .. " << r.right;
    }
}

// Coordinates put each corner on its image pixel (shifted by the patch box), every texel of the
// box reads the image pixel under it through the exposure curve, and the last texel is grey.
TEST(TexturingFast, PatchTexelsAreTheCurveOfTheirImagePixels) {
    Scene scene;
    auto pattern = [](int x, int y) { return float((3 * x + 7 * y) % 230); };
    scene.view(0, pattern);
    const Eigen::Vector2f p[3] = {{60.3f, 50.6f}, {120.8f, 55.2f}, {85.5f, 100.9f}};
    auto s = pixelTriangle(p[0], p[1], p[2]);
    scene.fast(s);
    ASSERT_FALSE(untextured(*s));
    // One patch at (0, 0): the box from (60, 50) to (120, 100), plus three.
    ASSERT_EQ(s->textureWidth, 120 - 60 + 3);
    ASSERT_EQ(s->textureHeight, 100 - 50 + 3);
    for (int j = 0; j < 3; ++j) {
        // The corners of the stored triangle in its order.
        const Eigen::Vector3f& V = s->vertices[s->triangles[0][j]];
        const Eigen::Vector2f img(kFocal * V.x() / V.z() + kU0, kFocal * V.y() / V.z() + kV0);
        const Eigen::Vector2f& uv = s->textureCoordinates[std::size_t(j)];
        EXPECT_NEAR(uv.x() * float(s->textureWidth) - 1.0f + 60.0f, img.x(), 1e-3f);
        EXPECT_NEAR(uv.y() * float(s->textureHeight) - 1.0f + 50.0f, img.y(), 1e-3f);
    }
    // trunc(i + minX) with minX = 60.3: column i reads image column 60 + i.
    for (int k = 0; k < s->textureHeight; ++k)
        for (int i = 0; i < s->textureWidth; ++i) {
            if (i == s->textureWidth - 1 && k == s->textureHeight - 1) continue;
            const int x = 60 + i, y = 50 + k;
            const std::uint8_t* t = texel(*s, i, k);
            const double expected = fastTexel(pattern(x, y), x, y);
            ASSERT_NEAR(t[0], expected, 1.0) << i << ", " << k;
            ASSERT_EQ(t[0], t[1]);
            ASSERT_EQ(t[0], t[2]);
            ASSERT_EQ(t[3], 255);
        }
    const std::uint8_t* last = texel(*s, s->textureWidth - 1, s->textureHeight - 1);
    EXPECT_EQ(last[0], 127);
    EXPECT_EQ(last[3], 255);
}

TEST(TexturingFast, LargestProjectionWinsAndEqualAreasGoToTheFirstView) {
    struct Row {
        const char* what;
        double secondZ;  // the second camera's position on the optical axis
        float expected;
    };
    const Row rows[] = {{"same pose: equal areas", 0.0, 50.0f}, {"second nearer: larger", 0.3, 150.0f}};
    for (const Row& r : rows) {
        Scene scene;
        scene.view(0, 50.0f);
        fq::Transform_<double> nearer;
        nearer.t = Eigen::Vector3d(0, 0, r.secondZ);
        scene.view(1, 150.0f, nearer);
        auto s = pixelTriangle({95, 75}, {105, 75}, {100, 85});
        scene.fast(s);
        ASSERT_FALSE(untextured(*s)) << r.what;
        const double G = fastTexel(r.expected, kU0, kV0);  // the centre texel has gain ~1
        EXPECT_NEAR(texel(*s, 3, 3)[0], G, 2.0) << r.what;
    }
}

TEST(Texturing, ImageWidthWithoutModelIsSkippedWithOneWarningPerWidth) {
    Scene scene;
    scene.view(0, [](int, int) { return 100.0f; }, {}, 300);
    scene.view(1, [](int, int) { return 100.0f; }, {}, 300);
    scene.view(2, [](int, int) { return 100.0f; }, {}, 240);
    sr::BlockMeshMap meshes{{0, pixelTriangle({90, 70}, {110, 70}, {100, 90})},
                            {5, pixelTriangle({80, 70}, {100, 70}, {90, 90})}};
    const std::string log = wq::test::slam_console_text(fq::log::WARNING, [&] {
        sr::updateTextureFast(meshes, scene.data, scene.context());
        sr::updateTexturePrecise(meshes, scene.data, scene.context());
    });
    std::size_t warnings = 0;
    for (std::size_t at = log.find("no texture camera model"); at != std::string::npos;
         at = log.find("no texture camera model", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << log;
    EXPECT_NE(log.find("300 pixels wide"), std::string::npos);
    EXPECT_NE(log.find("240 pixels wide"), std::string::npos);
    for (const auto& [id, s] : meshes) {
        // The precise pass ran last: no view, every texel four zero bytes.
        for (int i = 0; i < s->textureWidth * s->textureHeight * 4; ++i) ASSERT_EQ(s->texture[std::size_t(i)], 0);
    }
}

TEST(Texturing, SurfaceWithoutTrianglesKeepsItsTexture) {
    Scene scene;
    scene.view(0, 100.0f);
    auto s = pixelTriangle({90, 70}, {110, 70}, {100, 90});
    s->triangles.clear();
    std::shared_ptr<std::uint8_t[]> old(new std::uint8_t[4]{1, 2, 3, 4});
    s->texture = old;
    s->textureWidth = s->textureHeight = 1;
    sr::BlockMeshMap meshes{{0, s}, {5, nullptr}};
    sr::updateTextureFast(meshes, scene.data, scene.context());
    sr::updateTexturePrecise(meshes, scene.data, scene.context());
    EXPECT_EQ(s->texture, old);
    EXPECT_TRUE(s->textureCoordinates.empty());
    EXPECT_FALSE(meshes.at(5));
}

TEST(TexturingPrecise, FiveTrianglesMakeAThreeByTwoGridOfSixTexelCells) {
    Scene scene;  // no keyframe: every texel stays zero
    auto s = std::make_shared<sr::Surface>();
    for (int t = 0; t < 5; ++t) {
        const float x = 0.02f * float(t);
        s->vertices.insert(s->vertices.end(), {{x, 0, 1}, {x, 0.015f, 1}, {x + 0.015f, 0, 1}});
        s->triangles.push_back({std::uint32_t(3 * t), std::uint32_t(3 * t + 1), std::uint32_t(3 * t + 2)});
    }
    s->normals.assign(15, Eigen::Vector3f::UnitZ());
    scene.precise(s);
    ASSERT_EQ(s->textureWidth, 18);
    ASSERT_EQ(s->textureHeight, 12);
    ASSERT_EQ(s->textureCoordinates.size(), 15u);
    for (int i = 0; i < 18 * 12 * 4; ++i) ASSERT_EQ(s->texture[std::size_t(i)], 0) << "byte " << i;
    // Triangle 4 has the cell at column 1, row 1. s = 5 / (sqrt(3)·0.01) texels per metre; its
    // corner 2 lies 0.015 m along the first edge, so D = 0.
    const float scale = float(5.0 / (std::sqrt(3.0) * 0.01));
    const Eigen::Vector2f* uv = &s->textureCoordinates[12];
    EXPECT_NEAR(uv[0].x(), (0.5f + 6) / 18, 1e-6f);
    EXPECT_NEAR(uv[0].y(), (6 + 0.5f) / 12, 1e-6f);
    EXPECT_NEAR(uv[1].x(), (0.015f * scale + 0.5f + 6) / 18, 1e-5f);
    EXPECT_NEAR(uv[1].y(), (6 + 0.5f) / 12, 1e-6f);
    EXPECT_NEAR(uv[2].x(), (0.5f + 6) / 18, 1e-5f);
    EXPECT_NEAR(uv[2].y(), (6 + 0.015f * scale + 0.5f) / 12, 1e-5f);
}

// One triangle in front of the cameras; the texels it writes and their value.
struct PreciseRun {
    int written = 0;
    float meanRed = 0;
};

PreciseRun runPrecise(Scene& scene) {
    auto s = triangle({0, 0, 1}, {0, 0.015f, 1}, {0.015f, 0, 1});
    scene.precise(s);
    PreciseRun run;
    for (int y = 0; y < s->textureHeight; ++y)
        for (int x = 0; x < s->textureWidth; ++x) {
            const std::uint8_t* t = texel(*s, x, y);
            if (t[3] == 0) {
                EXPECT_EQ(t[0] + t[1] + t[2], 0);
                continue;
            }
            ++run.written;
            run.meanRed += t[0];
        }
    if (run.written) run.meanRed /= float(run.written);
    return run;
}

TEST(TexturingPrecise, SamplesCountByImageKindOcclusionAndCosineWeight) {
    struct Row {
        const char* what;
        bool grey;
        float first, second;  // image values of keyframes 0 and 1 (second < 0: no keyframe 1)
        double wallZ;         // the plane keyframe 0's depth saw
        bool written;
        float meanRed;
    };
    const Row rows[] = {
        {"colour black is missing", false, 0.0f, -1, 1.0, false, 0},
        {"grey black has weight", true, 0.0f, -1, 1.0, true, 0},
        {"colour value", false, 120.0f, -1, 1.0, true, 120},
        {"two equal views average", true, 100.0f, 200.0f, 1.0, true, 150},
        {"surface 4.9 cm before the seen plane", false, 120.0f, -1, 1.049, true, 120},
        {"surface 5.1 cm before the seen plane", false, 120.0f, -1, 1.051, false, 0},
    };
    for (const Row& r : rows) {
        Scene scene;
        scene.config.fisheyeTexturing = r.grey;
        scene.view(0, [&](int, int) { return r.first; }, {}, int(kWidth), r.wallZ);
        if (r.second >= 0) scene.view(1, r.second);
        const PreciseRun run = runPrecise(scene);
        EXPECT_EQ(run.written > 0, r.written) << r.what;
        if (r.written) {
            EXPECT_GT(run.written, 20) << r.what;
            EXPECT_NEAR(run.meanRed, r.meanRed, 1.0f) << r.what;
        }
    }
}

}  // namespace
