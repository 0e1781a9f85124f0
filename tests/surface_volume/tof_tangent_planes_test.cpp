#include "slam/surface/tof_tangent_planes.h"

#include "tests/support/tof_scene.h"

#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using wq::test::TofFrame;
using wq::test::TofPrimitive;
using wq::test::TofRenderer;
using wq::test::TofScene;

std::shared_ptr<fq::CameraModel_<double>> pinhole(double w, double h, double f) {
    const double v[6] = {w, h, f, f, (w - 1) / 2, (h - 1) / 2};
    return fq::createCameraModel(0, v);
}

std::shared_ptr<const w::Frame> frameOf(int width, int height, const std::vector<float>& depth) {
    auto f = std::make_shared<w::Frame>();
    f->image.create_by_copy(height, width, 5, depth.data());
    return f;
}

std::shared_ptr<const w::Frame> frameOf(const TofFrame& f) { return std::make_shared<w::Frame>(f.asFrame()); }

double angleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

// A wall through (0, 0, 2) in the camera frame whose normal leans by angle from the optical axis.
TofScene wall(double angleDeg_) {
    const double a = angleDeg_ * std::numbers::pi / 180.0;
    const Eigen::Vector3d n(std::sin(a), 0.0, -std::cos(a));
    TofScene s;
    s.primitives.push_back(TofPrimitive::plane(n, n.dot(Eigen::Vector3d(0, 0, 2))));
    return s;
}

TEST(TofTangentPlanes, CellSizeFollowsTheModel) {
    struct Row {
        double w, h;
        int rect;
    };
    for (const Row& r : {Row{224, 172, 5}, Row{319, 240, 5}, Row{320, 240, 7}, Row{639, 479, 7}, Row{640, 480, 9},
                         Row{480, 640, 9}})
        EXPECT_EQ(sr::tofRectSize(*pinhole(r.w, r.h, 200)), r.rect) << r.w << " x " << r.h;

    const auto model = wq::test::tofVgaModel();
    const TofRenderer renderer(wall(0), model, wq::test::TofNoise::none());
    const auto planes = sr::tangentPlanesFromTof(frameOf(renderer.render(fq::Transform_<double>())), model, {});
    EXPECT_EQ(planes.rectSize, 9);
    EXPECT_EQ(planes.rectCols, 71);
    EXPECT_EQ(planes.rectRows, 53);
}

TEST(TofTangentPlanes, NoiseFreeWallsGiveTheirPlane) {
    const auto model = wq::test::tofVgaModel();
    for (double angle : {0.0, 45.0}) {
        const TofScene scene = wall(angle);
        const TofRenderer renderer(scene, model, wq::test::TofNoise::none());
        const auto planes = sr::tangentPlanesFromTof(frameOf(renderer.render(fq::Transform_<double>())), model, {});
        const auto truth = scene.truePlanes().at(0);
        int checked = 0;
        for (const sr::TangentPlane& p : planes.planes) {
            if (!p.valid()) continue;
            ++checked;
            EXPECT_LT(angleDeg(p.normal.cast<double>(), truth.normal), 0.5) << angle;
            EXPECT_LT(std::abs(truth.normal.dot(p.point.cast<double>()) - truth.offset), 0.001) << angle;
            EXPECT_LE(p.normal.dot(p.point), 0.0f);
        }
        // Every cell has its plane, those on the frame's edge too, and every pixel keeps its point;
        // at 45° but the cells of the far corners, seen at more than 80°.
        EXPECT_EQ(checked, planes.planeCount);
        if (angle == 0.0) {
            EXPECT_EQ(checked, 71 * 53);
            EXPECT_EQ(planes.pointCount, 640 * 480);
        } else {
            EXPECT_GE(checked, 71 * 53 - 12);
            EXPECT_GE(planes.pointCount, 640 * 480 - 12 * 81);
        }
    }
}

// The frame's outer pixels belong to the regions of the march like the inner ones: on a frame of
// two walls (40 × 30, cells of 5) stepping from 1 m to 2 m at column 22, in the middle of the
// fifth cell column, every pixel, those of the frame's edge too, keeps its point in a region
// whose plane lies on its own wall.
TEST(TofTangentPlanes, FramePixelsJoinTheRegionsOfTheirOwnSurface) {
    const auto model = pinhole(40, 30, 40);
    std::vector<float> depth(40 * 30, 1.0f);
    for (int v = 0; v < 30; ++v)
        for (int u = 22; u < 40; ++u) depth[std::size_t(v) * 40 + std::size_t(u)] = 2.0f;
    const auto planes = sr::tangentPlanesFromTof(frameOf(40, 30, depth), model, {});
    int kept = 0;
    for (int v = 0; v < 30; ++v)
        for (int u = 0; u < 40; ++u) {
            const std::size_t i = std::size_t(v) * 40 + std::size_t(u);
            if (planes.points[i].isZero()) continue;
            ++kept;
            const std::uint32_t l = planes.planeIndex[i];
            ASSERT_LT(l, planes.planes.size()) << u << ", " << v;
            EXPECT_NEAR(planes.planes[l].point.z(), depth[i], 0.01f) << u << ", " << v;
        }
    // Only the column at 2 m beside the nearer wall is dropped.
    EXPECT_EQ(kept, 40 * 30 - 30);
    EXPECT_EQ(planes.pointCount, kept);
}

TEST(TofTangentPlanes, DepthRangeAndJumps) {
    // 40 × 30 frames (cells of 5) of a flat wall at 1 m, the pixel (20, 15) and its right
    // neighbour set per row.
    const auto model = pinhole(40, 30, 40);
    struct Row {
        float centre, neighbour;
        bool kept;
    };
    const Row rows[] = {
        {1.0f, 0.0f, false}, {1.0f, 0.95f, true},  {1.0f, 0.9f, false},  {1.0f, 3.0f, true},
        {1.0f, NAN, true},   {0.2f, 0.2f, true},   {0.19f, 0.19f, false}, {7.0f, 7.0f, true},
        {7.01f, 7.01f, false},
    };
    for (const Row& r : rows) {
        std::vector<float> depth(40 * 30, 1.0f);
        // Depths of the range rows fill the wall, so that the pixel's region still has a plane.
        if (r.centre != 1.0f) std::fill(depth.begin(), depth.end(), r.centre);
        depth[15 * 40 + 20] = r.centre;
        depth[15 * 40 + 21] = r.neighbour;
        const auto planes = sr::tangentPlanesFromTof(frameOf(40, 30, depth), model, {});
        EXPECT_EQ(!planes.points[15 * 40 + 20].isZero(), r.kept) << r.centre << " next to " << r.neighbour;
    }
}

TEST(TofTangentPlanes, PlaneFitLimitsAndUncertainty) {
    const auto model = pinhole(40, 30, 40);
    // Cell (2, 2) covers pixels 10..14 × 10..14 and is seeded at (12, 12); every other pixel is
    // beyond the range and cannot join its region.
    for (int count : {10, 9}) {
        std::vector<float> depth(40 * 30, 8.0f);
        for (int i = 0; i < count; ++i) depth[(12 + i / 5) * 40 + 10 + i % 5] = 1.0f;
        const auto planes = sr::tangentPlanesFromTof(frameOf(40, 30, depth), model, {});
        const std::uint32_t cell = 2 * std::uint32_t(planes.rectCols) + 2;
        EXPECT_EQ(planes.planes[cell].valid(), count == 10) << count;
        EXPECT_EQ(planes.planeCount, count == 10 ? 1 : 0);
        EXPECT_EQ(planes.pointCount, count == 10 ? 10 : 0);
    }

    struct Uncertainty {
        double distance, expected;
    };
    const auto vga = wq::test::tofVgaModel();
    for (const Uncertainty& u : {Uncertainty{0.5, 0.01}, Uncertainty{3.0, 0.03}}) {
        TofScene s;
        s.primitives.push_back(TofPrimitive::plane(Eigen::Vector3d(0, 0, -1), -u.distance));
        const TofRenderer renderer(s, vga, wq::test::TofNoise::none());
        const auto planes = sr::tangentPlanesFromTof(frameOf(renderer.render(fq::Transform_<double>())), vga, {});
        const auto& centre = planes.getTangentPlane(Eigen::Vector2i(319, 239));
        ASSERT_TRUE(centre.valid());
        EXPECT_NEAR(centre.depthUncertainty, u.expected, 2e-5) << u.distance;
    }
}

TEST(TofTangentPlanes, GrazingWallHasNoPlane) {
    const auto model = wq::test::tofVgaModel();
    struct Row {
        double angle;
        bool planes;
    };
    for (const Row& r : {Row{85.0, false}, Row{60.0, true}}) {
        const TofScene scene = wall(r.angle);
        const TofRenderer renderer(scene, model, wq::test::TofNoise::none());
        const TofFrame f = renderer.render(fq::Transform_<double>());
        const auto planes = sr::tangentPlanesFromTof(frameOf(f), model, {});
        const Eigen::Vector3d n = scene.truePlanes()[0].normal;
        int seen = 0;
        int withPlane = 0;
        for (std::uint32_t k = 0; k < planes.planes.size(); ++k) {
            const Eigen::Vector2i c = planes.getRectCenterPixel(k);
            const float d = f.depth[std::size_t(c.y()) * f.width + c.x()];
            if (!(d > 0.2f && d < 7.0f)) continue;
            const Eigen::Vector3d ray = Eigen::Vector3d((c.x() - 319.5) / 460, (c.y() - 239.5) / 460, 1).normalized();
            // Cells seen at more than 82° (the wall at 85° near the optical axis).
            if (r.angle > 80.0 && std::abs(n.dot(ray)) > std::cos(82.0 * std::numbers::pi / 180.0)) continue;
            ++seen;
            withPlane += planes.planes[k].valid();
        }
        EXPECT_GT(seen, 20) << r.angle;
        if (r.planes) {
            EXPECT_GT(withPlane, seen * 9 / 10) << r.angle;
        } else {
            EXPECT_EQ(withPlane, 0) << r.angle;
        }
    }
}

TEST(TofTangentPlanes, DecimationKeepsTheEvenGrid) {
    const auto model = wq::test::tofVgaModel();
    const TofRenderer renderer(wall(20), model, wq::test::TofNoise::none());
    sr::TofPreProcessingConfig settings;
    settings.tofDecimation = 2;
    const auto planes = sr::tangentPlanesFromTof(frameOf(renderer.render(fq::Transform_<double>())), model, settings);
    int count = 0;
    int expected = 0;
    for (int v = 0; v < planes.height; ++v)
        for (int u = 0; u < planes.width; ++u) {
            const std::size_t i = std::size_t(v) * planes.width + u;
            const bool has = !planes.points[i].isZero();
            count += has;
            if (has) {
                ASSERT_TRUE(u % 2 == 0 && v % 2 == 0) << u << "," << v;
            }
            // Every pixel of the even grid keeps its point when its region has a plane.
            if (u % 2 == 0 && v % 2 == 0 && planes.planeIndex[i] != sr::TangentPlanes::kNoPlane &&
                planes.planes[planes.planeIndex[i]].valid())
                ++expected;
        }
    EXPECT_EQ(count, planes.pointCount);
    EXPECT_EQ(count, expected);
    EXPECT_GT(count, (640 / 2) * (480 / 2) * 99 / 100);
}

TEST(TofTangentPlanes, FramesThatDoNotFitTheModelAreRefused) {
    const auto model = pinhole(40, 30, 40);
    const std::vector<float> good(40 * 30, 1.0f);
    struct Row {
        const char* name;
        std::shared_ptr<w::Frame> frame;
    };
    auto make = [&](int rows, int cols, int type, bool pixels) {
        auto f = std::make_shared<w::Frame>();
        if (pixels) {
            const std::size_t n = std::size_t(rows) * std::size_t(cols) * (type == 5 ? 4 : type == 2 ? 2 : 1);
            auto* bytes = new std::uint8_t[n];
            std::fill(bytes, bytes + n, 0x3f);
            f->image = fqMat(rows, cols, type, std::shared_ptr<const std::uint8_t>(bytes, std::default_delete<std::uint8_t[]>()));
        } else {
            f->image.rows = rows;
            f->image.cols = cols;
            f->image.type = type;
        }
        return f;
    };
    const Row rows[] = {
        {"one byte", make(30, 40, 0, true)},   {"two bytes", make(30, 40, 2, true)},
        {"no pixels", make(30, 40, 5, false)}, {"narrower", make(30, 39, 5, true)},
        {"shorter", make(20, 40, 5, true)},    {"larger", make(31, 41, 5, true)},
    };
    for (const Row& r : rows) {
        const auto planes = sr::tangentPlanesFromTof(r.frame, model, {});
        EXPECT_EQ(planes.width, 40) << r.name;
        EXPECT_EQ(planes.height, 30) << r.name;
        EXPECT_EQ(planes.rectSize, 5) << r.name;
        EXPECT_EQ(planes.planes.size(), 8u * 6u) << r.name;
        EXPECT_EQ(planes.planeCount, 0) << r.name;
        EXPECT_EQ(planes.pointCount, 0) << r.name;
    }
    EXPECT_EQ(sr::tangentPlanesFromTof(nullptr, model, {}).planeCount, 0);

    // A model of 10 × 10 has cells of 5: its frames are smaller than two cells and a pixel.
    const auto tiny = pinhole(10, 10, 10);
    EXPECT_EQ(sr::tangentPlanesFromTof(frameOf(10, 10, std::vector<float>(100, 1.0f)), tiny, {}).planeCount, 0);
    // The right frame works, and one without any valid depth gives no plane.
    EXPECT_GT(sr::tangentPlanesFromTof(frameOf(40, 30, good), model, {}).planeCount, 0);
    EXPECT_EQ(sr::tangentPlanesFromTof(frameOf(40, 30, std::vector<float>(1200, 0.0f)), model, {}).planeCount, 0);
}

// Frames at and just above the least size (2·5 + 1 pixels a side for cells of 5) read only their
// own pixels: every pixel of a flat frame keeps its point, those on its edges too.
TEST(TofTangentPlanes, SmallestFramesUseOnlyTheirOwnPixels) {
    for (const int size : {11, 12, 21}) {
        const auto model = pinhole(size, size, 20);
        const std::size_t n = std::size_t(size) * std::size_t(size);
        // The frame sits inside a larger buffer of zeros: a read past either end would drop
        // the pixels next to it.
        auto buffer = std::shared_ptr<float[]>(new float[n + 2 * 64]());
        std::fill(buffer.get() + 64, buffer.get() + 64 + n, 1.0f);
        auto f = std::make_shared<w::Frame>();
        f->image = fqMat(size, size, 5,
                         std::shared_ptr<const std::uint8_t>(buffer, reinterpret_cast<const std::uint8_t*>(buffer.get() + 64)));
        const auto planes = sr::tangentPlanesFromTof(f, model, {});
        ASSERT_EQ(planes.rectSize, 5) << size;
        EXPECT_EQ(planes.planeCount, (size / 5) * (size / 5)) << size;
        EXPECT_EQ(planes.pointCount, int(n)) << size;
        for (int v = 0; v < size; ++v)
            for (int u = 0; u < size; ++u)
                EXPECT_FALSE(planes.points[std::size_t(v) * std::size_t(size) + std::size_t(u)].isZero())
                    << size << ": " << u << ", " << v;
    }
}

TEST(TofTangentPlanes, NoisyRoomNormalsAgreeWithOpen3D) {
    const auto model = wq::test::tofVgaModel();
    // σ = 1 mm with dropouts and flying pixels: at 2 mm + 0.4 % of the depth the 30 neighbours of
    // a pixel span less than the noise, and Open3D's own normals stray by a median 16° from the truth.
    wq::test::TofNoise noise;
    noise.sigmaConstant = 0.001;
    noise.sigmaRelative = 0.0;
    const TofRenderer renderer(TofScene::defaultRoom(), model, noise);
    const fq::Transform_<double> T = wq::test::tofPathPose(3.0);
    const TofFrame f = renderer.render(T, 3);
    const auto planes = sr::tangentPlanesFromTof(frameOf(f), model, {});

    // The frame's valid pixels back-projected, the index of each pixel's point kept.
    open3d::geometry::PointCloud cloud;
    std::vector<int> index(f.depth.size(), -1);
    for (int v = 0; v < f.height; ++v)
        for (int u = 0; u < f.width; ++u) {
            const float d = f.depth[std::size_t(v) * f.width + u];
            if (!(d > 0.0f)) continue;
            index[std::size_t(v) * f.width + u] = int(cloud.points_.size());
            cloud.points_.emplace_back((u - 319.5) / 460.0 * d, (v - 239.5) / 460.0 * d, d);
        }
    cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(30));

    std::vector<double> angles, ours, theirs;
    for (std::uint32_t k = 0; k < planes.planes.size(); ++k) {
        if (!planes.planes[k].valid()) continue;
        const Eigen::Vector2i c = planes.getRectCenterPixel(k);
        const int i = index[std::size_t(c.y()) * f.width + c.x()];
        if (i < 0) continue;
        const double a = angleDeg(planes.planes[k].normal.cast<double>(), cloud.normals_[std::size_t(i)]);
        angles.push_back(std::min(a, 180.0 - a));
        const Eigen::Vector3d ray = Eigen::Vector3d((c.x() - 319.5) / 460, (c.y() - 239.5) / 460, 1).normalized();
        const auto hit = renderer.scene().cast(T.t, T.R * ray);
        if (hit) {
            const Eigen::Vector3d nTrue = T.R.transpose() * hit->normal;
            ours.push_back(angleDeg(planes.planes[k].normal.cast<double>(), nTrue));
            const double b = angleDeg(cloud.normals_[std::size_t(i)], nTrue);
            theirs.push_back(std::min(b, 180.0 - b));
        }
    }
    ASSERT_GT(angles.size(), 2000u);
    std::sort(angles.begin(), angles.end());
    const double median = angles[angles.size() / 2];
    const double p95 = angles[angles.size() * 95 / 100];
    RecordProperty("median_deg", std::to_string(median));
    RecordProperty("p95_deg", std::to_string(p95));
    std::printf("cell normals against Open3D KNN 30: median %.2f deg, 95th percentile %.2f deg over %zu cells\n",
                median, p95, angles.size());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("against the truth: ours median %.2f p95 %.2f, Open3D median %.2f p95 %.2f\n", ours[ours.size() / 2],
                ours[ours.size() * 95 / 100], theirs[theirs.size() / 2], theirs[theirs.size() * 95 / 100]);
    EXPECT_LE(median, 2.0);
    EXPECT_LE(ours[ours.size() / 2], theirs[theirs.size() / 2]);
    EXPECT_LE(p95, 8.0);
}

}  // namespace
