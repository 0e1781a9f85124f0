// The map's incremental bundle adjustment with the depth constraints of the reconstruction object:
// a visual map of the rendered room with its depth keyframes, poses perturbed, solved together.
#include "slam/surface/surface_reconstruction.h"

#include "slam/map/pose_graph.h"
#include "slam/optimization/bundle_adjustment.h"
#include "slam/optimization/tof_branch.h"
#include "slam/surface/tof_tangent_planes.h"
#include "tests/ba/ba_fixture.h"
#include "tests/support/map_builder.h"
#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cmath>
#include <random>

namespace {

using namespace tof_test;

double angleDeg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle() * 180.0 / M_PI;
}

// Five keyframes along the rendered path, 0.3 s apart. The visual rig is a stereo pair looking
// along body z like the depth camera (camera = body); its points are the room's surfaces where
// rays of the pair hit them, so the visual structure and the depth frames describe one scene.
struct RoomMap {
    static constexpr int kKeyframes = 5;
    Solution map;
    w::Poses truth;
    wq::test::TofScene scene = wq::test::TofScene::defaultRoom();
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofDefaultModel();

    RoomMap() {
        map.cameras = wq::test::make_builder_rig(2, false);
        for (std::size_t c = 0; c < 2; ++c)
            map.cameras.cameras[c] = Camera(fq::Transform_<double>(Eigen::Matrix3d::Identity(),
                                                                   Eigen::Vector3d(c == 0 ? -0.05 : 0.05, 0, 0)),
                                            map.cameras.cameras[c].ucm);
        for (int k = 0; k < kKeyframes; ++k) {
            const double t = 1.0 + 0.3 * k;
            truth.emplace_back(wq::test::tofPathPose(t), t);
        }
        for (const w::PoseT& pose : truth)
            for (int v = -4; v <= 4; ++v)
                for (int u = -6; u <= 6; ++u) {
                    const Eigen::Vector3d ray = pose.R * Eigen::Vector3d(0.09 * u, 0.09 * v, 1.0).normalized();
                    const auto hit = scene.cast(pose.t, ray);
                    if (!hit || hit->t > 6.0) continue;
                    map.add(Eigen::Vector3d(pose.t + hit->t * ray));
                    map.i3d_to_i2d.emplace_back();
                }
        for (const w::PoseT& pose : truth) wq::test::add_builder_keyframe(map, pose, 0, 8.0);
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (auto& p : map.p2ds) p += Eigen::Vector2f(noise(rng), noise(rng));
        map.fixed_poses = {0};
    }

    // The depth keyframe of visual keyframe k at its true pose: the rendered frame's tangent planes.
    std::shared_ptr<sr::Keyframe> depthKeyframe(int k, const sr::TofPreProcessingConfig& settings) const {
        wq::test::TofRenderer renderer(scene, model, wq::test::TofNoise::none());
        wq::test::TofFrame f = renderer.render(truth[std::size_t(k)]);
        f.time = truth[std::size_t(k)].time;
        auto record = std::make_shared<sr::Keyframe>();
        record->planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(f.asFrame()), model, settings);
        record->depthPose = truth[std::size_t(k)];
        record->bodyPose = record->depthPose;
        record->id = k;
        for (int j = 0; j < kKeyframes; ++j)
            if (j != k) record->neighbors[j] = 1;
        return record;
    }
};

// The visual adjustment's test settings with the depth camera and the hand-off switched on.
Config baConfig() {
    Config c = ba_test::ba_config();
    const Config tof = tofConfig(true);
    c.tof_calibration = tof.tof_calibration;
    c.surface_enable_reconstruction = tof.surface_enable_reconstruction;
    c.surface_enable_planes = tof.surface_enable_planes;
    c.surface_enable_texturing = tof.surface_enable_texturing;
    c.use_tof_factors = true;
    return c;
}

// Keyframes 1-4 (visual and depth poses alike) moved 3 cm and turned 2°, keyframe 0 held, 0.1 px
// observation noise: one incremental run with the object's depth factors brings every pose back
// within 5 mm and 0.2°, and calls the object back once with the ids it asked for.
TEST(TofBundleAdjustment, PerturbedKeyframesRecovered) {
    RoomMap room;
    const Config config = baConfig();
    PoseGraph graph(room.map);
    auto surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(config), &room.map,
                                                               &graph);
    ASSERT_TRUE(room.map.tof_factor_builder);
    for (int k = 0; k < RoomMap::kKeyframes; ++k) {
        room.map.tof_keyframes[k] = room.depthKeyframe(k, surface->settings().tof);
        ASSERT_GT(room.map.tof_keyframes[k]->planes.planeCount, 100u) << k;
    }
    room.map.tof_pending = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const auto direction = [&] { return Eigen::Vector3d(uni(rng), uni(rng), uni(rng)).normalized(); };
    for (int k = 1; k < RoomMap::kKeyframes; ++k) {
        w::PoseT& pose = room.map.poses[std::size_t(k)];
        pose.R = pose.R * Eigen::AngleAxisd(2.0 * M_PI / 180, direction()).toRotationMatrix();
        pose.t += 0.03 * direction();
        room.map.tof_keyframes[k]->depthPose = pose;
    }

    int builds = 0, callbacks = 0;
    std::map<int, int> called;
    auto builder = room.map.tof_factor_builder;
    auto callback = room.map.tof_optimized_callback;
    room.map.tof_factor_builder = [&](Solution& m, const PoseGraph& g, const std::vector<std::uint32_t>& list,
                                      const std::set<int>& set, Solution::TofKeyframes& kfs,
                                      const std::map<int, int>& pending) {
        ++builds;
        auto factors = builder(m, g, list, set, kfs, pending);
        EXPECT_EQ(factors.first.size(), 4u);   // every updated keyframe constrained over half
        for (int k = 1; k < RoomMap::kKeyframes; ++k) EXPECT_TRUE(factors.second.count(k)) << k;  // linked to points
        return factors;
    };
    room.map.tof_optimized_callback = [&](const std::map<int, int>& ids) {
        ++callbacks;
        called = ids;
        callback(ids);
    };

    // The plane associations are fixed when the factors are built, at the poses they are built
    // at: from 3 cm off one association stops short (up to 3.4 cm and 0.8° here), so the run
    // builds them again at each solved pose until the poses settle, and tells the object once.
    const std::atomic<bool> run{true};
    optimise_incremental(room.map, config, graph, run);
    EXPECT_EQ(callbacks, 1);
    EXPECT_GE(builds, 3);
    EXPECT_LE(builds, kTofRounds);
    EXPECT_EQ(called, (std::map<int, int>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    EXPECT_TRUE(room.map.tof_pending.empty());
    for (int k = 0; k < RoomMap::kKeyframes; ++k) {
        SCOPED_TRACE(k);
        const w::PoseT& truth = room.truth[std::size_t(k)];
        const fq::Transform_<double>& depth = room.map.tof_keyframes[k]->depthPose;
        EXPECT_LT((room.map.poses[std::size_t(k)].t - truth.t).norm(), 0.005);
        EXPECT_LT(angleDeg(room.map.poses[std::size_t(k)].R, truth.R), 0.2);
        EXPECT_LT((depth.t - truth.t).norm(), 0.005);
        EXPECT_LT(angleDeg(depth.R, truth.R), 0.2);
    }
}

}  // namespace
