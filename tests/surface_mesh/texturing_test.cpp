/*
 * Builds small synthetic meshes and keyframes, runs the fast or the precise texturing pass on
 * them, and compares the resulting coordinates and RGBA bytes with values worked out by hand. Most
 * tests go through Scene: views are added first, then a pass writes into the surface that the test
 * still holds, and the test reads it back. The fast pass is expected to crop a patch from one
 * chosen view and apply an exposure curve, the precise pass to average the views into a fixed-size
 * cell per triangle. The last test sends a rendered checkerboard through the whole meshing step
 * and maps its texels back to the floor.
 */
#include "slam/surface/texturing.h"

#include "slam/input/slam_records.h"
#include "tests/support/slam_console_capture.h"
#include "tests/surface_mesh/reconstruction_access.h"
#include "tests/surface_tof/tof_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

namespace {

// With this focal length and principal point, ten pixels off centre are 0.1 m at depth 1, which
// makes the expected values easy to work out by hand.
constexpr float kWidth = 200, kHeight = 160, kFocal = 100, kU0 = 100, kV0 = 80;

std::shared_ptr<fq::CameraModel_<float>> pinhole(float w, float h, float f, float cx, float cy) {
    const float v[6] = {w, h, f, f, cx, cy};
    return fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, std::span<const float>(v, 6));
}

// The principal point is the middle of the pixel grid when pixel centres have integer coordinates:
// (224 − 1) / 2 = 111.5 and (172 − 1) / 2 = 85.5.
std::shared_ptr<fq::CameraModel_<double>> depthPinhole() {
    const double v[6] = {224, 172, 210, 210, 111.5, 85.5};
    return fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, std::span<const double>(v, 6));
}

// The point at depth z that the texture camera (at the origin) sees at pixel p.
Eigen::Vector3f atPixel(const Eigen::Vector2f& p, float z = 1.0f) {
    // Inverts the pinhole projection: pixel (110, 70) at depth 1 becomes (0.1, −0.1, 1).
    return Eigen::Vector3f((p.x() - kU0) / kFocal * z, (p.y() - kV0) / kFocal * z, z);
}

// One triangle, front side towards the cameras at the origin unless backFacing.
std::shared_ptr<sr::Surface> triangle(Eigen::Vector3f a, Eigen::Vector3f b, Eigen::Vector3f c, bool backFacing = false) {
    // The winding decides the facing: a positive z of (c − a) × (b − a) counts as front. For
    // pixels (90, 70), (110, 70), (100, 90) that z is −0.04, so b and c are swapped and the stored
    // order is a, c, b. Tests therefore cannot assume that vertex 1 is the second argument.
    if (((c - a).cross(b - a).z() > 0) == backFacing) std::swap(b, c);
    auto s = std::make_shared<sr::Surface>();
    s->vertices = {a, b, c};
    // The normals stay +z for either winding, so backFacing changes nothing but the vertex order.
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
    // The gain G grows with the distance from the principal point. At the centre r2 = 0 and G = 1,
    // so I = 100 gives 255·(1 − exp(−0.392)) ≈ 82.7. The default f equals the 500 that
    // Scene::context() passes and is not the camera's focal length of 100; the two must change
    // together.
    const double r2 = ((x - kU0) * (x - kU0) + (y - kV0) * (y - kV0)) / (f * f);
    const double G = (1 + r2) * (1 + r2);
    return 255.0 * (1.0 - std::exp(-G * I / 255.0));
}

// Holds what one texturing call needs. The set of warned widths is a member, so contexts made by
// separate context() calls work on the same set and a width reported by one pass stays known to
// the next.
struct Scene {
    sr::SurfaceReconstructionConfig config{tof_test::tofConfig()};
    sr::MeshingData data;
    std::set<std::int32_t> warned;

    Scene() {
        config.texturing = true;
        config.fisheyeTexturing = false;
        config.voxelSize = 0.01;
        // Models are looked up by image width. A view of another width, such as 300, finds none,
        // which the warning test relies on.
        config.textureModels[int(kWidth)] = pinhole(kWidth, kHeight, kFocal, kU0, kV0);
        config.depthModel = depthPinhole();
    }

    // A keyframe whose texture and depth cameras are T; its colour (or grey) image holds
    // value(x, y) in every channel, and its tangent planes see the plane z = wallZ of its frame.
    template <typename F>
    sr::Keyframe& view(int id, F value, const fq::Transform_<double>& T = {}, int width = int(kWidth),
                       double wallZ = 1.0) {
        // The map entry made below shares ownership of this keyframe, so the returned reference
        // stays valid as long as the entry does. A second view with the same id replaces the entry
        // and can leave the earlier reference dangling.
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
        // The wall is perpendicular to the camera's optical axis, wallZ in front of it: the normal
        // is the third column of R and the offset is normal · t + wallZ. A camera moved to z = 0.3
        // with wallZ = 1 thus sees the plane z = 1.3 in the world.
        kf->planes = tof_test::wallPlanes(*config.depthModel, T, T.R.col(2), T.R.col(2).dot(T.t) + wallZ);
        kf->depthPose = w::PoseT(T, 0.0);
        kf->textureCameraPose = w::PoseT(T, 0.0);
        data.keyframes[id] = kf;
        // Made last, because it is built from the keyframe and needs the planes and poses already
        // set.
        data.safeKeyframes[id] = sr::SafeKeyframe(*kf);
        return *kf;
    }
    // The value has to be a float. An int or double argument would match the template above better
    // and then fail to compile at value(x, y).
    sr::Keyframe& view(int id, float value, const fq::Transform_<double>& T = {}) {
        return view(id, [value](int, int) { return value; }, T);
    }

    sr::TexturingContext context() { return sr::TexturingContext{config, 500.0f, warned}; }
    // The map shares the surface with the caller, so the result is read from s after the call.
    void fast(const std::shared_ptr<sr::Surface>& s) {
        sr::BlockMeshMap m{{0, s}};
        sr::updateTextureFast(m, data, context());
    }
    void precise(const std::shared_ptr<sr::Surface>& s) {
        sr::BlockMeshMap m{{0, s}};
        sr::updateTexturePrecise(m, data, context());
    }
};

// Texels are stored row by row with four bytes each: texel (2, 1) of a texture 63 wide starts at
// byte (63 + 2) · 4 = 260.
const std::uint8_t* texel(const sr::Surface& s, int x, int y) {
    return s.texture.get() + (std::size_t(y) * std::size_t(s.textureWidth) + std::size_t(x)) * 4;
}

// True for the fallback of the fast pass: a single opaque grey texel with every coordinate at its
// centre. An empty coordinate list also passes the loop, so callers that care must check the
// number of coordinates themselves.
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
    // Values are rounded to the nearest pixel first. With margin 40 the accepted columns are 40 to
    // 159: 39.5 rounds to 40 and passes, 159.5 rounds to 160 and fails. With margin 0, −0.4 rounds
    // to column 0 but −0.5 rounds away from zero to −1. A NaN in either coordinate counts as
    // outside.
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
            // Dropped after view() has set everything else, so the missing image is the one thing
            // that differs from a usable keyframe.
            if (r.noImage) k.textureRgb = {};
        }
        // The corners lie far inside the 40-pixel margin, so the margin cannot be what rejects the
        // triangle.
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
        // Rows 60 and 75 are well inside the margin, so the columns alone decide. Rounding also
        // absorbs the small float error of going from pixel to 3-D point and back.
        auto s = pixelTriangle({r.left, 60}, {r.right, 60}, {(r.left + r.right) / 2, 75});
        scene.fast(s);
        EXPECT_EQ(!untextured(*s), r.textured) << r.left << " .. " << r.right;
    }
}

// Coordinates put each corner on its image pixel (shifted by the patch box), every texel of the
// box reads the image pixel under it through the exposure curve, and the last texel is grey.
TEST(TexturingFast, PatchTexelsAreTheCurveOfTheirImagePixels) {
    Scene scene;
    // Neighbouring columns differ by 3 and neighbouring rows by 7, apart from the wrap at 230. A
    // patch read one pixel off would therefore exceed the tolerance of one level in most texels.
    auto pattern = [](int x, int y) { return float((3 * x + 7 * y) % 230); };
    scene.view(0, pattern);
    // The fractions tell truncation from rounding: 60.6 would not matter for a box starting at 60
    // only if it is truncated, and likewise 50.6 starts the box at row 50, while 120.8 ends it at
    // column 120.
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
        // Projects the stored vertex instead of using p[j], because triangle() swaps the last two
        // corners here. The triangle's indices are 0, 1, 2, so coordinate j belongs to vertex j.
        const Eigen::Vector2f img(kFocal * V.x() / V.z() + kU0, kFocal * V.y() / V.z() + kV0);
        const Eigen::Vector2f& uv = s->textureCoordinates[std::size_t(j)];
        // A corner sits one texel further in than its offset from the box: image column 60.3
        // becomes texel position 60.3 − 60 + 1 = 1.3, stored as 1.3 / 63 ≈ 0.0206.
        EXPECT_NEAR(uv.x() * float(s->textureWidth) - 1.0f + 60.0f, img.x(), 1e-3f);
        EXPECT_NEAR(uv.y() * float(s->textureHeight) - 1.0f + 50.0f, img.y(), 1e-3f);
    }
    // trunc(i + minX) with minX = 60.3: column i reads image column 60 + i.
    for (int k = 0; k < s->textureHeight; ++k)
        for (int i = 0; i < s->textureWidth; ++i) {
            // The last texel holds the grey for triangles without a view and does not follow the
            // image, so it is checked separately below.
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
        // Moving the camera to z = 0.3 leaves a depth of 0.7 to the triangle. Its sides grow by 1
        // / 0.7 ≈ 1.43 and its projected area by about 2, so the second view has to win.
        nearer.t = Eigen::Vector3d(0, 0, r.secondZ);
        scene.view(1, 150.0f, nearer);
        auto s = pixelTriangle({95, 75}, {105, 75}, {100, 85});
        scene.fast(s);
        ASSERT_FALSE(untextured(*s)) << r.what;
        const double G = fastTexel(r.expected, kU0, kV0);  // the centre texel has gain ~1
        // The two outcomes are far apart, about 45 for image value 50 and 113 for 150, so a
        // tolerance of 2 cannot confuse the views.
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
    // Both passes run inside one capture. Three keyframes with two unknown widths, seen by two
    // passes, must still give two warnings.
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
    // Compares pointers, so even a new buffer with the same four bytes would fail.
    EXPECT_EQ(s->texture, old);
    EXPECT_TRUE(s->textureCoordinates.empty());
    EXPECT_FALSE(meshes.at(5));
}

TEST(TexturingPrecise, FiveTrianglesMakeAThreeByTwoGridOfSixTexelCells) {
    Scene scene;  // no keyframe: every texel stays zero
    auto s = std::make_shared<sr::Surface>();
    for (int t = 0; t < 5; ++t) {
        // Triangles stand 0.02 m apart with legs of 0.015 m, so they share no vertices and each
        // leg is shorter than the voxel diagonal of about 0.0173 m.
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
    // Entry 12 is the first corner of triangle 4. The scale is about 288.7 texels per metre, so a
    // leg covers 4.33 texels and uv[1].x is (4.33 + 0.5 + 6) / 18 ≈ 0.602. The voxel diagonal
    // covers 5 texels, which with half a texel on each side fills the six-texel cell.
    const Eigen::Vector2f* uv = &s->textureCoordinates[12];
    EXPECT_NEAR(uv[0].x(), (0.5f + 6) / 18, 1e-6f);
    EXPECT_NEAR(uv[0].y(), (6 + 0.5f) / 12, 1e-6f);
    EXPECT_NEAR(uv[1].x(), (0.015f * scale + 0.5f + 6) / 18, 1e-5f);
    EXPECT_NEAR(uv[1].y(), (6 + 0.5f) / 12, 1e-6f);
    EXPECT_NEAR(uv[2].x(), (0.5f + 6) / 18, 1e-5f);
    EXPECT_NEAR(uv[2].y(), (6 + 0.015f * scale + 0.5f) / 12, 1e-5f);
}

// Decimated meshes hold triangles larger than a voxel diagonal: such a triangle is scaled into
// its own cell instead of reaching into its neighbours' texels, and it is still filled.
TEST(TexturingPrecise, TriangleLargerThanItsCellIsScaledIntoIt) {
    Scene scene;
    scene.view(0, 90.0f);
    // At the common scale the 0.2 m edge would cover about 58 texels, far more than the five a
    // cell offers.
    auto s = triangle({-0.1f, -0.1f, 1}, {0.1f, -0.1f, 1}, {-0.05f, 0.1f, 1});
    const auto small = triangle({0, 0, 1}, {0, 0.015f, 1}, {0.015f, 0, 1});
    // The second triangle is appended to the same surface, hence the indices 3 to 5 and a texture
    // two cells wide.
    s->vertices.insert(s->vertices.end(), small->vertices.begin(), small->vertices.end());
    s->normals.assign(6, Eigen::Vector3f::UnitZ());
    s->triangles.push_back({3, 4, 5});
    scene.precise(s);
    ASSERT_EQ(s->textureWidth, 12);
    ASSERT_EQ(s->textureHeight, 6);
    for (int j = 0; j < 3; ++j) {
        const Eigen::Vector2f t(s->textureCoordinates[std::size_t(j)].x() * 12, s->textureCoordinates[std::size_t(j)].y() * 6);
        // The first cell covers texel positions 0 to 6. Staying within 0.5 to 5.5 keeps the
        // corners half a texel away from the neighbouring cell.
        EXPECT_GE(t.x(), 0.5f - 1e-4f) << j;
        EXPECT_LE(t.x(), 5.5f + 1e-4f) << j;
        EXPECT_GE(t.y(), 0.5f - 1e-4f) << j;
        EXPECT_LE(t.y(), 5.5f + 1e-4f) << j;
    }
    // The small triangle keeps the common scale: its first edge is 0.015 m · 5/(sqrt(3)·0.01).
    const float scale = float(5.0 / (std::sqrt(3.0) * 0.01));
    EXPECT_NEAR((s->textureCoordinates[4] - s->textureCoordinates[3]).x() * 12, 0.015f * scale, 1e-3f);
    // Covers the whole first cell, including texels outside the triangle itself.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_NEAR(texel(*s, x, y)[0], 90, 1) << x << ", " << y;  // a float mean, truncated
            EXPECT_EQ(texel(*s, x, y)[3], 255) << x << ", " << y;
        }
}

// One triangle in front of the cameras; the texels it writes and their value.
struct PreciseRun {
    int written = 0;
    float meanRed = 0;
};

// Alpha tells written texels from untouched ones, which lets a black result be told from no
// result. The checks here are EXPECT because ASSERT cannot be used in a function that returns a
// value.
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
        // An exposure gain above 1 takes values past 255: they saturate instead of wrapping.
        {"value past 255", false, 300.0f, -1, 1.0, true, 255},
        {"two equal views average", true, 100.0f, 200.0f, 1.0, true, 150},
        {"surface 4.9 cm before the seen plane", false, 120.0f, -1, 1.049, true, 120},
        {"surface 5.1 cm before the seen plane", false, 120.0f, -1, 1.051, false, 0},
    };
    for (const Row& r : rows) {
        Scene scene;
        // Switches the pass to the grey image, where 0 is a valid sample; in the colour image 0
        // means no data.
        scene.config.fisheyeTexturing = r.grey;
        // The triangle is at z = 1, so wallZ = 1.049 puts it 4.9 cm in front of the plane the
        // depth saw. The last two rows bracket the 5 cm limit.
        scene.view(0, [&](int, int) { return r.first; }, {}, int(kWidth), r.wallZ);
        if (r.second >= 0) scene.view(1, r.second);
        const PreciseRun run = runPrecise(scene);
        EXPECT_EQ(run.written > 0, r.written) << r.what;
        if (r.written) {
            // The mean alone would pass with a single written texel.
            EXPECT_GT(run.written, 20) << r.what;
            EXPECT_NEAR(run.meanRed, r.meanRed, 1.0f) << r.what;
        }
    }
}

// Cross-check through the whole meshing step: a checkerboard floor rendered by ray casting into
// the colour camera (YUV 4:2:0), meshed from the same camera's tangent planes and textured. Every
// texel well inside a textured triangle, mapped back through the texel curve, is the BT.601 value
// of the checker square under its 3-D point. Texels whose point lies within two pixels of a
// square's edge are left out: the fast variant reads the pixel half a pixel beside the texel centre
// and the precise one the nearest pixel.
struct CheckerFloor {
    static constexpr int width = 320, height = 240;
    static constexpr double focal = 160, u0 = 159.5, v0 = 119.5, floorY = 1.02, square = 0.1;
    // Camera 55 degrees down from the horizon, 1.02 m above the floor (off the voxel faces; world y
    // points down).
    fq::Transform_<double> T{tof_test::rotation(-55.0 * M_PI / 180.0, Eigen::Vector3d::UnitX()), Eigen::Vector3d::Zero()};

    static int lumaAt(const Eigen::Vector3d& X) {
        // floor keeps the squares equally wide across zero; truncation would merge −0.1 to 0.1
        // into one. For x = −0.05, z = 0.25 the sum is −1 + 2 = 1, which is odd and gives 180.
        const long i = long(std::floor(X.x() / square)) + long(std::floor(X.z() / square));
        return (i & 1) ? 180 : 60;
    }
    bool hit(const Eigen::Vector2d& px, Eigen::Vector3d& X) const {
        const Eigen::Vector3d ray = T.R * Eigen::Vector3d((px.x() - u0) / focal, (px.y() - v0) / focal, 1.0);
        // A ray that is level or points up does not meet the floor, and dividing by its y would
        // give a point at infinity or behind the camera.
        if (ray.y() <= 1e-9) return false;
        // The ray has camera depth 1, so the factor is the depth of the hit. Straight ahead the
        // ray is about (0, 0.819, 0.574), which gives 1.02 / 0.819 ≈ 1.245 m.
        X = T.t + ray * ((floorY - T.t.y()) / ray.y());
        return true;
    }
    std::shared_ptr<FqSlamRGB> frame() const {
        auto f = std::make_shared<FqSlamRGB>();
        f->width = width;
        f->height = height;
        f->codec = 1;
        f->data_size = width * height * 3 / 2;
        std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::size_t(f->data_size)]);
        // Luma is written over the first width · height bytes below; the rest stays 128, neutral
        // chroma, so red, green and blue come out equal.
        std::fill_n(bytes.get(), f->data_size, std::uint8_t(128));
        for (int v = 0; v < height; ++v)
            for (int u = 0; u < width; ++u) {
                Eigen::Vector3d X;
                bytes[std::size_t(v * width + u)] = std::uint8_t(hit(Eigen::Vector2d(u, v), X) ? lumaAt(X) : 16);
            }
        // Shares ownership with bytes, so the array is released by its own array deleter once the
        // frame lets go of it.
        f->data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
        return f;
    }
    // The checker luma under the camera pixel p, when the square is the same two pixels around it.
    bool clearLuma(const Eigen::Vector2d& p, int& luma) const {
        // Keeps the probes two pixels around p inside the image.
        if (p.x() < 3 || p.y() < 3 || p.x() > width - 4 || p.y() > height - 4) return false;
        const Eigen::Vector2d around[] = {{0, 0}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, -2}, {2, -2}, {-2, 2}};
        luma = -1;
        for (const auto& d : around) {
            Eigen::Vector3d X;
            if (!hit(p + d, X)) return false;
            const int l = lumaAt(X);
            // One probe on the other colour rejects the point. luma may already be set by then, so
            // callers may use it only when the result is true.
            if (luma >= 0 && l != luma) return false;
            luma = l;
        }
        return true;
    }
};

struct CheckerFigures {
    int checked = 0, dark = 0, bright = 0, wrong = 0;
    double worst = 0;
};

CheckerFigures checkerboardThroughMeshing(bool fast) {
    const CheckerFloor floor;
    Config c = tof_test::tofConfig();
    c.surface_enable_texturing = true;
    c.surface_use_fisheyes_texturing = false;
    c.rgb_calibrations = {tof_test::pinholeCalibration(CheckerFloor::width, CheckerFloor::height, float(CheckerFloor::focal))};
    sr::SurfaceReconstructionConfig settings(c);
    settings.voxelSize = 0.05;
    settings.fastTexturing = fast;
    sr::SurfaceReconstruction s(settings, nullptr, nullptr);

    auto kf = tof_test::wallKeyframe(*s.settings().depthModel, floor.T, Eigen::Vector3d::UnitY(), CheckerFloor::floorY, 0);
    // Sets the camera frame rather than textureRgb, so the conversion from YUV is tested along
    // with the meshing.
    kf->rgb = floor.frame();
    kf->textureCameraPose = w::PoseT(floor.T, 0.0);
    sr::MeshingData item;
    item.newKeyframe = kf;
    item.keyframes[0] = kf;
    item.safeKeyframes[0] = sr::SafeKeyframe(*kf);
    item.updatedIds = {{0, 1}};
    sr::SurfaceReconstructionAccess::mesh(s, item);

    CheckerFigures out;
    const auto surfaces = s.getSurface();

    for (const auto& [id, e] : surfaces->surfaces) {
        if (e.triangleCount == 0) continue;
        const double W = e.textureWidth, H = e.textureHeight;
        for (std::uint32_t t = 0; t < e.triangleCount; ++t) {
            Eigen::Vector2d uv[3];
            Eigen::Vector3d V[3];
            for (int j = 0; j < 3; ++j) {
                // The exported arrays are flat: three indices per triangle, two floats per
                // coordinate and three per vertex.
                const std::uint32_t v = e.triangles[3 * t + std::uint32_t(j)];
                uv[j] = Eigen::Vector2d(e.textureCoordinates[2 * v] * W, e.textureCoordinates[2 * v + 1] * H);
                V[j] = Eigen::Vector3d(e.vertices[3 * v], e.vertices[3 * v + 1], e.vertices[3 * v + 2]);
            }
            const Eigen::Vector2d a = uv[1] - uv[0], b = uv[2] - uv[0];
            // Twice the signed area in texels. The sign may be either, since the weights below
            // divide by the same signed value.
            const double area2 = a.x() * b.y() - a.y() * b.x();
            if (std::abs(area2) < 1.0) continue;  // unplaced (all corners on the last texel) or a sliver
            const int x0 = int(std::floor(std::min({uv[0].x(), uv[1].x(), uv[2].x()})));
            const int x1 = int(std::ceil(std::max({uv[0].x(), uv[1].x(), uv[2].x()})));
            const int y0 = int(std::floor(std::min({uv[0].y(), uv[1].y(), uv[2].y()})));
            const int y1 = int(std::ceil(std::max({uv[0].y(), uv[1].y(), uv[2].y()})));
            for (int y = std::max(0, y0); y < std::min(int(H), y1); ++y)
                for (int x = std::max(0, x0); x < std::min(int(W), x1); ++x) {
                    const Eigen::Vector2d q = Eigen::Vector2d(x + 0.5, y + 0.5) - uv[0];
                    // Solves q = b1·a + b2·b. With a = (10, 0), b = (0, 10) and q = (2.5, 3),
                    // area2 is 100 and the weights are b1 = 0.25, b2 = 0.3 and b0 = 0.45.
                    const double b1 = (q.x() * b.y() - q.y() * b.x()) / area2;
                    const double b2 = (a.x() * q.y() - a.y() * q.x()) / area2;
                    const double b0 = 1.0 - b1 - b2;
                    if (std::min({b0, b1, b2}) < 0.05) continue;
                    const Eigen::Vector3d P = b0 * V[0] + b1 * V[1] + b2 * V[2];
                    // Goes from world to camera coordinates; the inverse of a rotation is its
                    // transpose.
                    const Eigen::Vector3d Xc = floor.T.R.transpose() * (P - floor.T.t);
                    const Eigen::Vector2d p(CheckerFloor::focal * Xc.x() / Xc.z() + CheckerFloor::u0,
                                            CheckerFloor::focal * Xc.y() / Xc.z() + CheckerFloor::v0);
                    int luma = 0;
                    if (!floor.clearLuma(p, luma)) continue;
                    const std::uint8_t* texel = e.texture.get() + (std::size_t(y) * std::size_t(W) + std::size_t(x)) * 4;
                    if (texel[3] == 0) continue;  // precise: no view saw this texel
                    // Takes the middle of the range that a truncated byte stands for, which halves
                    // the largest error.
                    double value = texel[0] + 0.5;
                    if (fast) {
                        const double r2 = (p - Eigen::Vector2d(CheckerFloor::u0, CheckerFloor::v0)).squaredNorm() / (500.0 * 500.0);
                        const double G = (1 + r2) * (1 + r2);
                        // Inverts the exposure curve. Near the image centre a bright square has
                        // value 190.9 and is stored as 134; 134.5 maps back to about 191.1.
                        value = -255.0 * std::log(1.0 - value / 255.0) / G;
                    }
                    // Gives 190.9 for luma 180 and 51.2 for luma 60.
                    const double expected = 1.164 * (luma - 16);
                    const double error = std::abs(value - expected);
                    ++out.checked;
                    (luma > 100 ? out.bright : out.dark)++;
                    out.worst = std::max(out.worst, error);
                    // One byte step at a bright fast texel is about two grey levels after the
                    // inversion, so the limit has to be wider than one level.
                    if (error > 3.0) ++out.wrong;
                }
        }
    }
    return out;
}

TEST(Texturing, CheckerboardFloorMeshedAndTexturedMatchesItsSquares) {
    for (const bool fast : {true, false}) {
        const CheckerFigures f = checkerboardThroughMeshing(fast);
        std::printf("checkerboard %s: %d texels checked, worst %.2f grey levels\n", fast ? "fast" : "precise", f.checked, f.worst);
        // Without these minimum counts, a run that checked no texel at all would report nothing
        // wrong and pass.
        EXPECT_GT(f.dark, 1000) << (fast ? "fast" : "precise");
        EXPECT_GT(f.bright, 1000) << (fast ? "fast" : "precise");
        EXPECT_EQ(f.wrong, 0) << (fast ? "fast" : "precise") << ": " << f.wrong << " of " << f.checked
                              << " texels off by more than 3, worst " << f.worst;
    }
}

}  // namespace
