// The whole multiview road on the rendered room: 40 fisheye keyframes of the device's rig
// (640 × 400 Kannala-Brandt, 10 cm baseline) along the renderer's loop, each with 300 surface
// points as its SLAM points, pushed through pushFisheyes with reconstruction on (5 cm voxels).
// The mesh against the room's analytic surface, beside two references on the same keyframes:
// Open3D's TSDF fusion (5 cm voxels) of the true depth (the bound) and of OpenCV's semi-global stereo on the
// fisheye pair rectified by cv::fisheye::stereoRectify (an outside multiview pipeline).
#include "multiview_fixture.h"

#include "tests/support/fisheye_room.h"

#include <gtest/gtest.h>
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace multiview_test;
using namespace std::chrono_literals;

// Keyframes are half a second apart, so the rig is rendered at t = 0, 0.5 and so on up to 19.5 s.
constexpr int kKeyframes = 40;
constexpr int kSlamPoints = 300;
using wq::test::kFusionVoxel;
using wq::test::kRoomMaxDepth;

// Distances are in metres, completeness is a share from 0 to 1. An empty mesh keeps these zeros:
// its error then looks perfect, and the completeness bound is what turns it down.
struct Figures {
    double mean = 0, p95 = 0, completeness = 0;
    std::size_t triangles = 0;
};

// Over uniform samples of the mesh: distance to the analytic surface (mean, 95th percentile);
// completeness: the share of the true surface points within one voxel of a sample.
Figures figures(open3d::geometry::TriangleMesh mesh, const wq::test::TofScene& scene,
                const std::vector<Eigen::Vector3d>& truth) {
    Figures f;
    f.triangles = mesh.triangles_.size();
    if (mesh.triangles_.empty()) return f;
    // Open3D spreads the samples by triangle area, so a wall cut into many small triangles weighs
    // no more than the same wall in a few large ones.
    const auto samples = mesh.SamplePointsUniformly(200000);
    std::vector<double> d;
    d.reserve(samples->points_.size());
    for (const auto& p : samples->points_) d.push_back(std::abs(scene.signedDistance(p)));
    double sum = 0;
    for (double v : d) sum += v;
    f.mean = sum / double(d.size());
    std::sort(d.begin(), d.end());
    // The index is rounded down: 200000 samples give 0.95 × 199999 = 189999.05, so element 189999
    // of the sorted distances.
    f.p95 = d[std::size_t(0.95 * double(d.size() - 1))];
    const open3d::geometry::KDTreeFlann tree(*samples);
    std::size_t near = 0;
    std::vector<int> index(1);
    std::vector<double> dist2(1);
    // SearchKNN reports squared distances, hence the squared voxel. truth must not be empty, or
    // the share below becomes 0 / 0.
    for (const auto& p : truth)
        if (tree.SearchKNN(p, 1, index, dist2) > 0 && dist2[0] <= kFusionVoxel * kFusionVoxel) ++near;
    f.completeness = double(near) / double(truth.size());
    return f;
}

open3d::geometry::TriangleMesh meshOf(const fq::Surfaces& surfaces) {
    open3d::geometry::TriangleMesh mesh;
    for (const auto& [id, s] : surfaces.surfaces) {
        // Triangle indices count from 0 within each surface. After a first surface of 100
        // vertices, the triangle (0, 1, 2) of the second becomes (100, 101, 102).
        const int base = int(mesh.vertices_.size());
        for (std::uint32_t i = 0; i < s.vertexCount; ++i)
            mesh.vertices_.emplace_back(s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]);
        for (std::uint32_t t = 0; t < s.triangleCount; ++t)
            mesh.triangles_.emplace_back(base + int(s.triangles[3 * t]), base + int(s.triangles[3 * t + 1]),
                                         base + int(s.triangles[3 * t + 2]));
    }
    return mesh;
}

TEST(MultiviewOnRenderedRoom, MeshAgainstTrueDepthFusionAndFisheyeStereo) {
    Config config = multiviewConfig();
    config.surface_min_voxel_size = kFusionVoxel;
    Solution map;
    PoseGraph graph;
    sr::SurfaceReconstruction surface(sr::SurfaceReconstructionConfig(config), &map, &graph);
    // The reconstruction reads this variable as its clock through the reference captured below,
    // and the loop moves it on by the same 0.5 s as the keyframe times.
    double now = 10.0;
    Access::setClock(surface, [&] { return now; });
    const auto& settings = surface.settings();
    ASSERT_EQ(settings.multiview.unwarpers.size(), 2u);
    ASSERT_TRUE(settings.depthModel);
    // The images are rendered with the extrinsic of the configuration itself. The check on its x
    // ties it to the 0.1 m baseline that the stereo reference is given as a constant.
    const fq::Transform_<double> T_body_cam1 = settings.cameras.cameras.at(1).extrinsic();
    ASSERT_NEAR(T_body_cam1.t.x(), 0.1, 1e-6);

    const wq::test::FisheyeRoom rig;
    const std::vector<Eigen::Vector3d> pool = rig.pointPool(20000);
    const Solution::P3ds points(pool.begin(), pool.end());
    // The unwarped pinhole of camera 0: the truth depth and the truth surface points.
    const wq::test::TofRenderer truthRenderer(wq::test::TofScene::defaultRoom(), settings.depthModel,
                                              wq::test::TofNoise::none());
    const auto pin = settings.depthModel->data();
    const wq::test::FisheyeSgbm sgbm(*rig.fisheye(), 0.1);
    // Both references start from the same kind of volume, so that they differ by their depth
    // images and poses alone.
    auto truthVolume = wq::test::roomFusionVolume();
    auto sgbmVolume = wq::test::roomFusionVolume();
    std::vector<Eigen::Vector3d> truthPoints;

    for (int k = 0; k < kKeyframes; ++k) {
        const double t = 0.5 * k;
        const wq::test::FisheyePair kf = rig.render(t, T_body_cam1);
        const ResultLoc result = wq::test::resultOf(kf, rig.visible(kf.T_world_cam0, pool, kSlamPoints), pool, t);
        ASSERT_GE(result.i3ds.size(), 100u) << k;
        surface.pushFisheyes(points, result);
        now += 0.5;
        // Each keyframe is worked off before the next is pushed, so a slow machine cannot change
        // which keyframes are waiting together.
        ASSERT_TRUE(surface.waitUntilIdle(120s));

        const wq::test::TofFrame truth = truthRenderer.render(kf.T_world_cam0);
        std::vector<float> depth = truth.depth;
        // Depth past the room's limit becomes 0, which the sampling below skips as no depth.
        for (float& z : depth)
            if (z > kRoomMaxDepth) z = 0;
        wq::test::integrateDepth(truthVolume, depth, truth.width, truth.height, pin[2], pin[3], pin[4], pin[5], kf.T_world_cam0);
        // One pixel from the middle of each 8 × 8 block (4, 12, 20, ...) keeps the list of truth
        // points small.
        for (int y = 4; y < truth.height; y += 8)
            for (int x = 4; x < truth.width; x += 8) {
                const float z = depth[std::size_t(y) * std::size_t(truth.width) + std::size_t(x)];
                if (!(z > 0.2f)) continue;
                // pin[2] and pin[3] serve as the focal lengths, pin[4] and pin[5] as the principal
                // point. z runs along the optical axis, so a pixel near the border can pass the
                // limit on z and still lie too far along its ray; the norm check catches that.
                const Eigen::Vector3d q(z * (x - pin[4]) / pin[2], z * (y - pin[5]) / pin[3], z);
                if (q.norm() <= kRoomMaxDepth) truthPoints.push_back(kf.T_world_cam0 * q);
            }
        const wq::test::RectifiedDepth stereo = sgbm.depth(kf);
        // The stereo depth belongs to the rectified camera, which has its own intrinsics and is
        // turned against camera 0, hence T_world_rect.
        wq::test::integrateDepth(sgbmVolume, stereo.depth, 640, 400, stereo.fx, stereo.fy, stereo.cx, stereo.cy, stereo.T_world_rect);
    }
    {
        const auto& keyframes = Access::keyframes(surface);
        ASSERT_EQ(keyframes.size(), std::size_t(kKeyframes));
        double completeness = 0;
        for (const auto& [id, k] : keyframes) completeness += double(k->planes.planeCount) / double(k->planes.planes.size());
        std::printf("multiview keyframes: %zu, mean completeness %.3f\n", keyframes.size(),
                    completeness / double(keyframes.size()));
    }

    const auto& scene = rig.renderer().scene();
    const Figures ours = figures(meshOf(*surface.getSurface()), scene, truthPoints);
    const Figures truth = figures(*truthVolume.ExtractTriangleMesh(), scene, truthPoints);
    const Figures stereo = figures(*sgbmVolume.ExtractTriangleMesh(), scene, truthPoints);
    const auto line = [](const char* name, const Figures& f) {
        std::printf("%-34s mean %.4f m  p95 %.4f m  completeness %.3f  triangles %zu\n", name, f.mean, f.p95,
                    f.completeness, f.triangles);
    };
    line("ours (multiview keyframes)", ours);
    line("Open3D TSDF of the true depth", truth);
    line("OpenCV fisheye SGBM + Open3D TSDF", stereo);
    // Against 5 cm voxels the mean must stay below one voxel and the 95th percentile within two.
    EXPECT_LE(ours.mean, 0.04);
    EXPECT_LE(ours.p95, 0.10);
    EXPECT_GE(ours.completeness, 0.5);
    // Relative bound: if the stereo mesh has a mean of 0.02 m, ours may reach 0.03 m.
    EXPECT_LE(ours.mean, 1.5 * stereo.mean);
}

}  // namespace
