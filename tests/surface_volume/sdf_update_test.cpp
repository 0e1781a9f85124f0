#include "slam/surface/sdf_update.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sr::VoxelGrid;
using sr::VoxelKey;

// 64 × 48 pinhole, f = 50, optical axis through pixel (32, 24).
std::shared_ptr<fq::CameraModel_<double>> model() {
    const double v[6] = {64, 48, 50, 50, 32, 24};
    return fq::createCameraModel(0, v);
}

struct Wall {
    float depth = 1.0f;
    Eigen::Vector3f normal = Eigen::Vector3f(0, 0, -1);
    float uncertainty = 1.0f;
    float radius = 0.11f;
};

// Every pixel a point of the plane z = depth and labelled with plane 0.
std::shared_ptr<sr::Keyframe> wallKeyframe(const Wall& w) {
    auto kf = std::make_shared<sr::Keyframe>();
    kf->planes = sr::TangentPlanes(64, 48, 8);
    for (int v = 0; v < 48; ++v)
        for (int u = 0; u < 64; ++u) {
            const std::size_t i = std::size_t(v) * 64 + u;
            kf->planes.points[i] = Eigen::Vector3f((u - 32) / 50.0f * w.depth, (v - 24) / 50.0f * w.depth, w.depth);
            kf->planes.planeIndex[i] = 0;
        }
    sr::TangentPlane& p = kf->planes.planes[0];
    p.point = Eigen::Vector3f(0, 0, w.depth);
    p.normal = w.normal.normalized();
    p.radius = w.radius;
    p.depthUncertainty = w.uncertainty;
    return kf;
}

struct Fixture {
    VoxelGrid grid{0.02};
    sr::SurfaceReconstructionConfig config{Config()};
    VoxelKey key{32778, 32773, 32818};
    sr::VoxelSet samples;
    sr::MeshingData item;
    std::map<std::int32_t, w::PoseT> poses;

    Fixture() {
        config.voxelSize = 0.02;
        config.depthModel = model();
        samples.emplace(sr::voxelNumber(key), key);
    }
    // A keyframe that sees the sample on its optical axis at the given depth.
    void add(std::int32_t id, std::shared_ptr<sr::Keyframe> kf, double sampleDepth) {
        const Eigen::Vector3d p = sr::samplePosition(grid, key).cast<double>();
        w::PoseT pose;
        pose.t = p - Eigen::Vector3d(0, 0, sampleDepth);
        kf->id = id;
        kf->depthPose = pose;
        item.keyframes[id] = kf;
        item.safeKeyframes[id] = sr::SafeKeyframe(*kf);
        poses[id] = pose;
    }
    int update() { return sr::updateSamples(grid, samples, poses, item, config); }
    const sr::VoxelData& sample() { return grid.getVoxel(sr::voxelNumber(key)); }
};

TEST(SdfUpdate, ObservationNeedsANearDepthPointAndAFacingPlane) {
    struct Row {
        const char* name;
        Wall wall;
        double gap;  // sample in front of the wall by this much
        bool observed;
    };
    auto tilted = [](float c) {
        Wall w;
        w.normal = Eigen::Vector3f(std::sqrt(1.0f - c * c), 0.0f, -c);
        return w;
    };
    const Row rows[] = {
        {"0.03 m from the nearest point", Wall{}, 0.03, true},
        {"0.035 m from it", Wall{}, 0.035, false},
        {"behind the wall by 0.03 m", Wall{}, -0.03, true},
        {"facing cosine 0.2", tilted(0.2f), 0.01, true},
        {"facing cosine 0.19", tilted(0.19f), 0.01, false},
    };
    for (const Row& r : rows) {
        Fixture f;
        f.add(1, wallKeyframe(r.wall), r.wall.depth - r.gap);
        EXPECT_EQ(f.update(), r.observed ? 1 : 0) << r.name;
        if (!r.observed) {
            EXPECT_TRUE(std::isnan(f.sample().sdf)) << r.name;
            continue;
        }
        const float c = -r.wall.normal.z();
        EXPECT_NEAR(f.sample().sdf, r.gap * c, 1e-5) << r.name;
        EXPECT_NEAR(f.sample().weight, c / r.wall.uncertainty, 1e-6) << r.name;
        EXPECT_NEAR((f.sample().normal - r.wall.normal).norm(), 0.0, 1e-6) << r.name;
        EXPECT_EQ(f.sample().radius, r.wall.radius) << r.name;
    }
}

TEST(SdfUpdate, KeyframesThatCannotSeeTheSampleGiveNothing) {
    {
        Fixture f;
        auto kf = wallKeyframe(Wall{});
        kf->planes.planeIndex[24 * 64 + 32] = sr::TangentPlanes::kNoPlane;
        f.add(1, kf, 0.99);
        EXPECT_EQ(f.update(), 0) << "no plane at the projection";
    }
    {
        Fixture f;
        f.add(1, wallKeyframe(Wall{}), 0.99);
        // Moved aside: the sample projects left of the image.
        f.poses[1].t.x() += 5.0;
        EXPECT_EQ(f.update(), 0) << "outside the image";
    }
    {
        // An id without snapshot or keyframe is skipped; the others still observe.
        Fixture f;
        f.add(2, wallKeyframe(Wall{}), 0.99);
        f.poses[1] = f.poses[2];
        f.poses[3] = f.poses[2];
        f.item.safeKeyframes[3] = f.item.safeKeyframes[2];
        f.item.safeKeyframes[3].id = 9;
        EXPECT_EQ(f.update(), 1);
        EXPECT_NEAR(f.sample().weight, 1.0f, 1e-6);
    }
    {
        // A negative snapshot id reads the item's current frame.
        Fixture f;
        f.add(1, wallKeyframe(Wall{}), 0.99);
        f.item.currentFrame = f.item.keyframes[1];
        f.item.keyframes.clear();
        f.item.safeKeyframes[1].id = -1;
        EXPECT_EQ(f.update(), 1);
    }
}

TEST(SdfUpdate, ObservationsFuseByWeightedMean) {
    Fixture f;
    Wall a;
    Wall b;
    b.depth = 0.98f;
    b.uncertainty = 1.0f / 3.0f;  // weight 3
    b.radius = 0.22f;
    f.add(1, wallKeyframe(a), 0.99);
    f.add(2, wallKeyframe(b), 0.99);
    EXPECT_EQ(f.update(), 1);
    EXPECT_NEAR(f.sample().sdf, -0.005f, 1e-6);
    EXPECT_EQ(f.sample().weight, 4.0f);
    EXPECT_EQ(f.sample().radius, 0.11f);
    EXPECT_NEAR(f.sample().normal.z(), -1.0f, 1e-6);

    // A later step adds the same keyframes again.
    EXPECT_EQ(f.update(), 1);
    EXPECT_EQ(f.sample().weight, 8.0f);
}

// Two keyframes with different normals and weights: the fused normal is the normalised
// weighted sum, the distance the weighted mean.
TEST(SdfUpdate, DifferentNormalsFuseByTheirWeights) {
    Fixture f;
    Wall a;  // facing the camera, weight 1
    Wall b;
    b.depth = 0.98f;
    b.normal = Eigen::Vector3f(0.6f, 0.0f, -0.8f);  // seen at cos 0.8
    b.uncertainty = 1.0f / 3.0f;                    // weight 3 · 0.8
    f.add(1, wallKeyframe(a), 0.99);
    f.add(2, wallKeyframe(b), 0.99);
    EXPECT_EQ(f.update(), 1);
    const float wa = 1.0f, wb = 2.4f;
    const float sa = 0.01f, sb = -0.008f;  // (sample − plane point) · normal
    const Eigen::Vector3f expected = (wa * a.normal + wb * b.normal).normalized();
    EXPECT_LT((f.sample().normal - expected).norm(), 1e-5f);
    EXPECT_NEAR(f.sample().sdf, (wa * sa + wb * sb) / (wa + wb), 1e-6f);
    EXPECT_NEAR(f.sample().weight, wa + wb, 1e-5f);
}

TEST(SdfUpdate, WeightCapOnlyWithMobileObjects) {
    for (bool mobile : {true, false}) {
        Fixture f;
        f.config.mobileObjects = mobile;
        Wall w;
        w.uncertainty = 0.5f;  // weight 2
        f.add(1, wallKeyframe(w), 0.99);
        sr::VoxelData& e = f.grid.getVoxel(sr::voxelNumber(f.key));
        e.sdf = 0.0f;
        e.weight = 999.0f;
        e.normal = Eigen::Vector3f(0, 0, -1);
        EXPECT_EQ(f.update(), 1);
        EXPECT_EQ(f.sample().weight, mobile ? 999.99994f : 1001.0f);
    }
}

// The wall's keyframe with depth points at two pixels only: a at pa, labelled with the wall's
// plane (radius 0.11), and b at pb with a plane of radius 0.22.
std::shared_ptr<sr::Keyframe> twoPoints(const Eigen::Vector2i& a, const Eigen::Vector3f& pa, const Eigen::Vector2i& b,
                                        const Eigen::Vector3f& pb) {
    auto kf = wallKeyframe(Wall{});
    for (auto& p : kf->planes.points) p.setZero();
    const auto at = [](const Eigen::Vector2i& px) { return std::size_t(px.y()) * 64 + std::size_t(px.x()); };
    kf->planes.points[at(a)] = pa;
    kf->planes.points[at(b)] = pb;
    kf->planes.planes[1] = kf->planes.planes[0];
    kf->planes.planes[1].radius = 0.22f;
    kf->planes.planeIndex[at(b)] = 1;
    return kf;
}

// The radius of the plane that observed the sample from the keyframe, 0.99 m in front of it: it
// tells which point was taken as the nearest.
float takenRadius(std::shared_ptr<sr::Keyframe> kf) {
    Fixture f;
    f.add(1, std::move(kf), 0.99);
    EXPECT_EQ(f.update(), 1);
    return f.sample().radius;
}

// The wall point of a pixel, at the given depth.
Eigen::Vector3f pixelPoint(const Eigen::Vector2i& px, float depth) {
    return Eigen::Vector3f((px.x() - 32) / 50.0f, (px.y() - 24) / 50.0f, depth);
}

// The nearest depth point of the window wins wherever it lies: here a farther point sits at the
// sample's own pixel and the nearer one beside it, across the edge of a pixel tile (rows and
// columns 24 and 32 start tiles).
TEST(SdfUpdate, NearestPointAnywhereInTheWindow) {
    const Eigen::Vector2i centre(32, 24);
    for (const Eigen::Vector2i& nearer : {Eigen::Vector2i(31, 24), Eigen::Vector2i(32, 23), Eigen::Vector2i(31, 23)})
        // 0.03 m from the sample, and about 0.021 m.
        EXPECT_EQ(takenRadius(twoPoints(centre, Eigen::Vector3f(0.0f, 0.0f, 1.02f), nearer, pixelPoint(nearer, 0.995f))),
                  0.22f)
            << nearer.transpose();
}

TEST(SdfUpdate, EqualDistancesPickThePixelMetFirst) {
    struct Row {
        const char* name;
        Eigen::Vector2i first, second;  // in scan order
    };
    const Row rows[] = {
        {"same row", {31, 24}, {33, 24}},
        {"upper row first", {32, 23}, {31, 24}},
        // Both in the tile of columns 32 to 39 and rows 24 to 31: the upper row wins inside a
        // tile too, though its pixel lies further right.
        {"upper row first inside a tile", {33, 24}, {32, 25}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(takenRadius(twoPoints(r.first, pixelPoint(r.first, 1.0f), r.second, pixelPoint(r.second, 1.0f))), 0.11f)
            << r.name;
}

// A point outside the search window is not taken, however near: the window spans the pixels
// 30 to 33 across and 22 to 25 down (one voxel diagonal at the sample's depth), and the point just
// beyond it shares a tile with points inside.
TEST(SdfUpdate, PointsBeyondTheWindowAreNotTaken) {
    for (const Eigen::Vector2i& beyond : {Eigen::Vector2i(34, 24), Eigen::Vector2i(32, 26), Eigen::Vector2i(29, 24)})
        // 0.03 m from the sample inside, 0.005 m beyond.
        EXPECT_EQ(takenRadius(twoPoints({33, 24}, Eigen::Vector3f(0.0f, 0.0f, 1.02f), beyond,
                                        Eigen::Vector3f(0.0f, 0.0f, 0.995f))),
                  0.11f)
            << beyond.transpose();
}

}  // namespace
