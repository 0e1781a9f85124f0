#include "slam/surface/surface_reconstruction.h"
#include "slam/surface/tof_tangent_planes.h"

#include "slam/coordinator/default_services.h"
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/frame/result.h"
#include "slam/input/slam_records.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/tof_branch.h"
#include "tests/support/slam_console_capture.h"
#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace sr {
// Reads and calls what the object keeps private.
struct SurfaceReconstructionAccess {
    static std::size_t bufferSize(const SurfaceReconstruction& s) { return s.frameBuffer.size(); }
    static std::size_t keyframeCount(const SurfaceReconstruction& s) { return s.keyframes.size(); }
    static float vignettingRadius(const SurfaceReconstruction& s) { return s.vignettingRadius; }
    static void seed(SurfaceReconstruction& s, KeyframeMap keyframes, std::map<std::int32_t, std::int32_t> neighbours) {
        s.keyframes = std::move(keyframes);
        s.lastNeighbors = std::move(neighbours);
    }
    static void optimizeGray(SurfaceReconstruction& s, const MeshingData& d, const std::set<int>& ids) {
        s.optimizeGray(d, ids);
    }
    static void optimizeColor(SurfaceReconstruction& s, const MeshingData& d, const std::set<int>& ids) {
        s.optimizeColor(d, ids);
    }
};
}  // namespace sr

namespace {

using namespace tof_test;
using Access = sr::SurfaceReconstructionAccess;
using namespace std::chrono_literals;

// A map with one keyframe pose at t = 0 and the renderer's room, fed along the rendered path.
struct Room {
    Config config;
    Solution map = mapWithFirstPose();
    PoseGraph graph;
    wq::test::TofRenderer renderer{wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                   wq::test::TofNoise::none()};
    std::unique_ptr<sr::SurfaceReconstruction> surface;

    explicit Room(bool handOff = false, Config c = tofConfig()) : config(std::move(c)) {
        config.use_tof_factors = handOff;
        surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(config), &map, &graph);
    }
    void push(double t) {
        wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(t));
        f.time = t;
        surface->pushTof(std::make_shared<w::Frame>(f.asFrame()), w::PoseT(wq::test::tofPathPose(t), t));
    }
    bool idle() { return surface->waitUntilIdle(20s); }
    // A keyframe made of what the camera at T sees of the room, its tangent planes as the object fits them.
    std::shared_ptr<sr::Keyframe> keyframeAt(const fq::Transform_<double>& T, std::int32_t id) {
        wq::test::TofFrame f = renderer.render(T);
        auto record = std::make_shared<sr::Keyframe>();
        record->planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(f.asFrame()), surface->settings().depthModel,
                                                  surface->settings().tof);
        record->depthPose = w::PoseT(T, 0.0);
        record->bodyPose = record->depthPose;
        record->id = id;
        return record;
    }
    std::size_t mapKeyframes() {
        std::lock_guard<std::mutex> lock(*map.map_mutex);
        return map.tof_keyframes.size();
    }
};

bool posesEqual(const fq::Transform& a, const fq::Transform_<double>& T) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.rotation[std::size_t(3 * r + c)] != T.R(r, c)) return false;
    for (int i = 0; i < 3; ++i)
        if (a.translation[std::size_t(i)] != T.t[i]) return false;
    return true;
}

TEST(SurfaceReconstruction, ConstructorInstallsTheHooksAndTheDepthModel) {
    Room room;
    EXPECT_TRUE(room.map.tof_factor_builder);
    EXPECT_TRUE(room.map.tof_optimized_callback);
    ASSERT_TRUE(room.map.tof_camera);
    EXPECT_EQ(room.map.tof_camera->width(), 224);
    // The angle between the rays of the pixels (0, 86) and (223, 86) of the pinhole (f 210, centre
    // (111.5, 85.5)).
    const Eigen::Vector3d a(-111.5, 0.5, 210), b(111.5, 0.5, 210);
    EXPECT_NEAR(room.surface->settings().depthFieldOfView, std::acos(a.normalized().dot(b.normalized())), 1e-9);
    room.surface.reset();
    EXPECT_FALSE(room.map.tof_factor_builder);
    EXPECT_FALSE(room.map.tof_optimized_callback);
}

TEST(SurfaceReconstruction, DirectModeMakesKeyframesAndPublishesTheirClouds) {
    Room room;
    std::vector<std::shared_ptr<const fq::PointClouds>> deliveries;
    std::vector<std::size_t> seenByGetter;
    room.surface->onPointCloud([&](std::shared_ptr<const fq::PointClouds> changes) {
        seenByGetter.push_back(room.surface->getPointCloud()->clouds.size());
        deliveries.push_back(std::move(changes));
    });
    const auto before = room.surface->getPointCloud();
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->clouds.empty());
    ASSERT_TRUE(room.surface->getSurface());

    // Within a second of the map's first pose nothing happens at all.
    room.push(0.5);
    ASSERT_TRUE(room.idle());
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(room.mapKeyframes(), 0u);

    room.push(1.0);
    ASSERT_TRUE(room.idle());
    ASSERT_EQ(room.mapKeyframes(), 1u);
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_EQ(deliveries[0]->clouds.count(0), 1u);
    const fq::PointCloud& first = deliveries[0]->clouds.at(0);
    const auto k0 = room.map.tof_keyframes.at(0);
    EXPECT_EQ(first.count, k0->planes.planes.size());
    EXPECT_TRUE(posesEqual(first.pose, k0->depthPose));
    EXPECT_TRUE(posesEqual(first.pose, wq::test::tofPathPose(1.0)));
    EXPECT_EQ(seenByGetter[0], 1u);  // the receiver's getter already holds the delivered cloud
    // Entry i: point then normal of plane i.
    for (std::size_t i = 0; i < k0->planes.planes.size(); ++i) {
        const auto& p = k0->planes.planes[i];
        if (p.radius == 0.0f) continue;
        ASSERT_EQ(first.points[6 * i + 2], p.point.z());
        ASSERT_EQ(first.points[6 * i + 5], p.normal.z());
        break;
    }
    EXPECT_TRUE(before->clouds.empty()) << "a handed-out set never changes";

    // Along the loop: more keyframes, keyframe 0 never listed as updated.
    std::set<int> everPending;
    for (double t = 1.4; t < 4.9; t += 0.4) {
        room.push(t);
        ASSERT_TRUE(room.idle());
        std::lock_guard<std::mutex> lock(*room.map.map_mutex);
        for (const auto& [k, v] : room.map.tof_pending) everPending.insert(k);
    }
    EXPECT_GE(room.mapKeyframes(), 3u);
    EXPECT_EQ(everPending.count(0), 0u);
    EXPECT_EQ(everPending.count(1), 1u);
    EXPECT_EQ(room.surface->getPointCloud()->clouds.size(), room.mapKeyframes());
    // Every item that passed the gate delivered, also without a new keyframe (then empty).
    const std::size_t delivered = deliveries.size();
    EXPECT_GT(delivered, room.mapKeyframes());

    // A pose changed in its last bit is published again; the others are not.
    {
        std::lock_guard<std::mutex> lock(*room.map.map_mutex);
        double& r00 = room.map.tof_keyframes.at(0)->depthPose.R(0, 0);
        r00 = std::nextafter(r00, 2.0);
    }
    room.push(5.0);
    ASSERT_TRUE(room.idle());
    ASSERT_GT(deliveries.size(), delivered);
    const auto& last = *deliveries.back();
    ASSERT_EQ(last.clouds.count(0), 1u);
    EXPECT_TRUE(posesEqual(last.clouds.at(0).pose, room.map.tof_keyframes.at(0)->depthPose));
    for (const auto& [k, cloud] : last.clouds)
        if (k != 0) EXPECT_EQ(k, std::uint64_t(room.mapKeyframes() - 1)) << "only a new keyframe besides 0";
}

// Across the room, looking the other way: no keyframe is a candidate, the frame stays unregistered,
// creation is forced and the frame, without neighbours, becomes a keyframe of its own.
TEST(SurfaceReconstruction, AnUnmappedPlaceStartsANewKeyframe) {
    Room room;
    room.push(1.0);
    ASSERT_TRUE(room.idle());
    wq::test::SlamConsoleCapture capture(fq::log::WARNING);
    room.push(11.0);
    ASSERT_TRUE(room.idle());
    const std::string text = capture.text();
    EXPECT_NE(text.find("Surface::updateSlamTof: this place has not been mapped, cannot register the current depth "
                        "frame [delta "),
              std::string::npos)
        << text;
    ASSERT_EQ(room.mapKeyframes(), 2u);
    const auto k1 = room.map.tof_keyframes.at(1);
    EXPECT_FALSE(k1->registered);
    EXPECT_TRUE(k1->neighbors.empty());
    EXPECT_EQ(k1->overlapRatio, 0.0);
    std::lock_guard<std::mutex> lock(*room.map.map_mutex);
    EXPECT_EQ(room.map.tof_pending, (std::map<int, int>{{1, 0}}));
}

// Seven keyframes of the room 0, 2, ..., 12 cm from the frame: after a registered frame (its
// neighbours known) only the four best-scored take part; without one every candidate does.
TEST(SurfaceReconstruction, RegistrationCandidatesTrimmedToFour) {
    struct Row {
        bool registeredBefore;
        const char* selected;
    } rows[] = {{true, "Ids for registration: 0 1 2 3  (4 kfs)"}, {false, "Ids for registration: 0 1 2 3 4 5 6  (7 kfs)"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selected);
        Room room;
        sr::KeyframeMap keyframes;
        std::map<std::int32_t, std::int32_t> neighbours;
        const fq::Transform_<double> at = wq::test::tofPathPose(1.0);
        for (std::int32_t k = 0; k < 7; ++k) {
            keyframes[k] = room.keyframeAt(fq::Transform_<double>(at.R, at.t + Eigen::Vector3d(0.02 * k, 0, 0)), k);
            if (row.registeredBefore) neighbours[k] = 100;
        }
        Access::seed(*room.surface, std::move(keyframes), std::move(neighbours));
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        room.push(1.0);
        ASSERT_TRUE(room.idle());
        const std::string text = capture.text();
        EXPECT_NE(text.find(std::string("Surface::updateSlamTof: Selected keyframes ") + row.selected), std::string::npos)
            << text;
        EXPECT_NE(text.find("Depth frame registration success"), std::string::npos) << text;
    }
}

// Two keyframes at the frame's pose, a share of their cells 20 cm off the room (a moved object):
// with mobile objects on, both re-match under 0.8 and only the one sharing fewer planes (the
// larger moved share) is retired; the current frame becomes a keyframe.
TEST(SurfaceReconstruction, MobileObjectsRetireTheLeastSharedKeyframe) {
    Config config = tofConfig();
    config.surface_enable_mobile_objects = true;
    Room room(false, config);
    const fq::Transform_<double> at = wq::test::tofPathPose(1.0);
    sr::KeyframeMap keyframes;
    const double moved[2] = {0.5, 0.3};
    for (std::int32_t k = 0; k < 2; ++k) {
        auto record = room.keyframeAt(at, k);
        const std::size_t cells = record->planes.planes.size();
        // Keyframe 0 moves the first half of its cells, keyframe 1 the last 30 %.
        const std::size_t lo = k == 0 ? 0 : std::size_t(double(cells) * (1.0 - moved[k]));
        const std::size_t hi = k == 0 ? std::size_t(double(cells) * moved[k]) : cells;
        for (std::size_t c = lo; c < hi; ++c) {
            sr::TangentPlane& p = record->planes.planes[c];
            if (p.radius > 0.0f) p.point *= 1.0f + 0.2f / p.point.norm();
        }
        keyframes[k] = record;
    }
    keyframes[0]->neighbors[1] = 1;
    keyframes[1]->neighbors[0] = 1;
    Access::seed(*room.surface, std::move(keyframes), {{0, 1}, {1, 1}});
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    room.push(1.0);
    ASSERT_TRUE(room.idle());
    const std::string text = capture.text();
    EXPECT_NE(text.find("Surface::updateSlamTof: keyframe 0 removed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Surface::updateSlamTof: keyframe 1 removed"), std::string::npos) << text;
    // Each re-matches at about the share of its cells left in place (cells without a plane do not
    // count).
    EXPECT_NE(text.find("Surface::updateSlamTof: keyframe 0 matchRatio: 0.498"), std::string::npos) << text;
    EXPECT_NE(text.find("Surface::updateSlamTof: keyframe 1 matchRatio: 0.699"), std::string::npos) << text;
    EXPECT_NE(text.find("Surface::updateSlamTof: adding keyframe..."), std::string::npos) << text;
    EXPECT_EQ(Access::keyframeCount(*room.surface), 2u);  // keyframe 1 and the frame
}

// One keyframe at the frame's pose keeping only its first planes: registration needs an overlap
// of at least 0.2, below it the frame is reported unregistered with a WARNING.
TEST(SurfaceReconstruction, RegistrationNeedsOverlapOfOneFifth) {
    struct Row {
        double kept;
        bool success;
    } rows[] = {{0.19, false}, {0.2, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kept);
        Room room;
        auto record = room.keyframeAt(wq::test::tofPathPose(1.0), 0);
        sr::TangentPlanes& tp = record->planes;
        const int valid = int(tp.planeCount);
        const int keep = row.success ? int(std::ceil(row.kept * valid)) : int(std::floor(row.kept * valid));
        int seen = 0;
        for (std::uint32_t c = 0; c < tp.planes.size(); ++c) {
            if (tp.planes[c].radius == 0.0f || ++seen <= keep) continue;
            tp.planes[c].radius = 0.0f;
            --tp.planeCount;
            const auto [lo, hi] = tp.getRectPixels(c);
            for (int y = lo.y(); y <= hi.y(); ++y)
                for (int x = lo.x(); x <= hi.x(); ++x) tp.planeIndex[std::size_t(y) * std::size_t(tp.width) + std::size_t(x)] = 0xFFFFFFFFu;
        }
        Access::seed(*room.surface, {{0, record}}, {{0, 1}});
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        room.push(1.0);
        ASSERT_TRUE(room.idle());
        const std::string text = capture.text();
        const std::string constrained = "Surface: after registration " + std::to_string(keep) + "/" + std::to_string(valid);
        EXPECT_NE(text.find(constrained), std::string::npos) << text;
        EXPECT_EQ(text.find("Surface::updateSlamTof: Depth frame registration failed") != std::string::npos, !row.success)
            << text;
        EXPECT_EQ(text.find("Surface::updateSlamTof: Depth frame registration success") != std::string::npos, row.success)
            << text;
    }
}

TEST(SurfaceReconstruction, PushesThatAreRefused) {
    struct Row {
        const char* name;
        bool flags, multiview, rgbTexturing;
        const char* line;  // expected text, empty for none
    } rows[] = {
        {"all flags off", false, false, false, ""},
        {"multiview mode", true, true, false, "Surface: cannot process ToF in Multiview mode"},
        {"colour texturing without a colour frame", true, false, true, "Surface: waiting for first RGB frame"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config c = tofConfig();
        c.surface_enable_reconstruction = row.flags;
        c.surface_use_fisheyes = row.multiview;
        c.surface_enable_texturing = row.rgbTexturing;
        c.surface_use_fisheyes_texturing = false;
        Room room(false, c);
        wq::test::SlamConsoleCapture capture(fq::log::INFO);
        room.push(1.0);
        ASSERT_TRUE(room.idle());
        const std::string text = capture.text();
        EXPECT_EQ(room.mapKeyframes(), 0u);
        if (*row.line)
            EXPECT_NE(text.find(row.line), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("Surface"), std::string::npos) << text;
        if (row.rgbTexturing) {
            // One colour frame later the ToF frame goes through, carrying it.
            auto rgb = std::make_shared<FqSlamRGB>();
            room.surface->pushRgb(rgb, w::PoseT(wq::test::tofPathPose(1.0), 1.0));
            room.push(1.0);
            ASSERT_TRUE(room.idle());
            ASSERT_EQ(room.mapKeyframes(), 1u);
            EXPECT_EQ(room.map.tof_keyframes.at(0)->rgb, rgb);
        }
    }
}

TEST(SurfaceReconstruction, FisheyeKeyframesNeedThirtyInliersAndTwoImages) {
    Config c = tofConfig();
    c.surface_use_fisheyes = true;
    Room room(false, c);
    ResultLoc result;
    result.frames.frames.resize(2);
    result.ranges.resize(2);
    Solution::P3ds points(3, Eigen::Vector3d(1, 2, 3));
    struct Row {
        std::uint64_t inliers;
        std::size_t frames;
        const char* line;
    } rows[] = {
        {29, 2, ""},
        {30, 1, "Surface: no fisheye image"},
        {30, 2, "Surface: bad multiview input (no fisheye unwarper)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inliers);
        result.nb_inliers = row.inliers;
        result.frames.frames.resize(row.frames);
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        room.surface->pushFisheyes(points, result);
        // Within 0.2 s of the accepted one: dropped silently.
        room.surface->pushFisheyes(points, result);
        ASSERT_TRUE(room.idle());
        const std::string text = capture.text();
        if (*row.line)
            EXPECT_NE(text.find(row.line), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("Surface"), std::string::npos) << text;
    }
}

TEST(SurfaceReconstruction, StopsEmptyWhatNoOutputNeeds) {
    Config c = tofConfig();
    c.surface_enable_planes = true;
    Room room(false, c);
    room.push(1.0);
    room.push(1.1);
    ASSERT_TRUE(room.idle());
    ASSERT_GT(Access::bufferSize(*room.surface), 0u);
    // Plane detection still needs the registered frames.
    room.surface->stopReconstruction();
    EXPECT_GT(Access::bufferSize(*room.surface), 0u);
    EXPECT_TRUE(room.surface->planeDetectionRunning());
    room.surface->stopPlaneDetection();
    EXPECT_EQ(Access::bufferSize(*room.surface), 0u);
    // The keyframes and the published clouds stay; a start and a push bring the stage back.
    const std::size_t keyframes = Access::keyframeCount(*room.surface);
    EXPECT_EQ(room.surface->getPointCloud()->clouds.size(), keyframes);
    room.surface->stopInstantReconstruction();
    room.surface->stopInstantPlaneDetection();
    room.push(1.3);
    ASSERT_TRUE(room.idle());
    EXPECT_EQ(Access::bufferSize(*room.surface), 0u);
    room.surface->startReconstruction();
    room.push(1.3);
    ASSERT_TRUE(room.idle());
    EXPECT_EQ(Access::bufferSize(*room.surface), 1u);
}

// The mapping's side of the hand-off: what the bundle adjustment does, under the map's mutex.
void fakeBundleAdjustment(Solution& map, const PoseGraph& graph) {
    TofHandOver handOver = take_tof_hand_over(map);
    if (handOver.keyframes.empty()) return;
    const auto lock = lock_map(map);
    auto factors = map.tof_factor_builder(map, graph, {}, {}, handOver.keyframes, handOver.pending);
    (void)factors;
    map.tof_optimized_callback(handOver.pending);
}

TEST(SurfaceReconstruction, HandOffWaitsForTheMappingCallback) {
    Room room(true);
    int deliveries = 0;
    room.surface->onPointCloud([&](std::shared_ptr<const fq::PointClouds>) { ++deliveries; });
    room.push(1.0);
    // The worker waits in the hand-off until the mapping calls back.
    EXPECT_FALSE(room.surface->waitUntilIdle(300ms));
    {
        std::lock_guard<std::mutex> lock(*room.map.map_mutex);
        EXPECT_TRUE(room.map.force_optimization);
        EXPECT_TRUE(room.map.meshing_input);
        EXPECT_EQ(room.map.tof_keyframes.size(), 1u);
    }
    EXPECT_EQ(deliveries, 0);
    fakeBundleAdjustment(room.map, room.graph);
    EXPECT_EQ(deliveries, 1);
    ASSERT_TRUE(room.idle());
    std::lock_guard<std::mutex> lock(*room.map.map_mutex);
    EXPECT_FALSE(room.map.meshing_input);
}

TEST(SurfaceReconstruction, DestructorEndsAHandOffWait) {
    Room room(true);
    room.push(1.0);
    EXPECT_FALSE(room.surface->waitUntilIdle(150ms));
    // The wait has no time-out of its own (the mapping that would end it never comes): the
    // destructor returning at all is the check.
    room.surface.reset();
}

TEST(SurfaceReconstruction, HooksOfAMapCopyOutliveTheObject) {
    Room room;
    room.push(1.0);
    ASSERT_TRUE(room.idle());
    Solution copy = room.map;
    ASSERT_TRUE(copy.tof_factor_builder);
    room.surface.reset();
    Solution::TofKeyframes keyframes = copy.tof_keyframes;
    const auto [planes, depths] = copy.tof_factor_builder(copy, room.graph, {}, {}, keyframes, {{0, 0}});
    EXPECT_TRUE(planes.empty());
    EXPECT_TRUE(depths.empty());
    copy.tof_optimized_callback({{0, 0}});
}

// Keyframe 1 is updated; keyframe 0 sees the same wall, with `covered` of the columns labelled.
struct Constraints {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofDefaultModel();
    Solution map;
    PoseGraph graph;
    sr::KeyframeMap keyframes;
    sr::SurfaceReconstruction surface{sr::SurfaceReconstructionConfig(tofConfig()), nullptr, nullptr};

    explicit Constraints(double covered) {
        const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
        keyframes[0] = wallKeyframe(*model, {}, n, 2.0, 0);
        keyframes[1] = wallKeyframe(*model, fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0.01, 0, 0}), n, 2.0, 1);
        keyframes[1]->neighbors[0] = 1;
        keyframes[0]->neighbors[1] = 1;
        const int edge = int(224 * covered);
        for (int y = 0; y < 172; ++y)
            for (int x = edge; x < 224; ++x) keyframes[0]->planes.planeIndex[std::size_t(y) * 224 + std::size_t(x)] = 0xFFFFFFFFu;
    }
};

TEST(GetConstraints, KeepsKeyframesCoveredOverHalfAndRelinksNeighbours) {
    struct Row {
        double covered;
        bool optimised;
    } rows[] = {{0.4, false}, {0.9, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.covered);
        Constraints c(row.covered);
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        auto [planes, depths] = c.surface.getConstraints(c.map, c.graph, {}, {}, c.keyframes, {{1, 0}});
        const std::string text = capture.text();
        EXPECT_EQ(planes.count(1), row.optimised ? 1u : 0u);
        EXPECT_NE(text.find(row.optimised ? "Surface: optimized keyframe 1 has " : "Surface: NOT optimized keyframe 1 has "),
                  std::string::npos)
            << text;
        // Links rebuilt symmetrically from the associations at the current poses.
        const int n = c.keyframes[1]->neighbors.at(0);
        EXPECT_GT(n, 10);
        EXPECT_EQ(c.keyframes[0]->neighbors.at(1), n);
        if (row.optimised) {
            EXPECT_EQ(int(planes.at(1).size()), n);
            // The factors point at keyframe 1's pose and evaluate to the plane offsets (0 here).
            const auto& entry = planes.at(1).list<DepthPlaneFactor>().front();
            EXPECT_EQ(std::get<1>(entry), static_cast<fq::Transform_<double>*>(&c.keyframes[1]->depthPose));
            Eigen::Vector2d r;
            std::get<0>(entry)(c.keyframes[1]->depthPose, r);
            EXPECT_NEAR(r[0], 0.0, 1e-5);
        }
        EXPECT_TRUE(depths.empty());  // the map has no visual keyframe
    }
}

TEST(SurfaceReconstruction, TextureOptimisationGoesThroughTheObject) {
    sr::SurfaceReconstruction surface(sr::SurfaceReconstructionConfig(tofConfig()), nullptr, nullptr);
    sr::MeshingData data;
    data.keyframes[5] = std::make_shared<sr::Keyframe>();
    // A keyframe named in ids but missing from the data reaches the free function, which refuses it.
    EXPECT_THROW(Access::optimizeGray(surface, data, {7}), std::out_of_range);
    EXPECT_THROW(Access::optimizeColor(surface, data, {7}), std::out_of_range);
    Access::optimizeGray(surface, data, {});
    EXPECT_EQ(Access::vignettingRadius(surface), 500.0f);
}

TEST(SurfaceReconstruction, DefaultServicesBuildTheObject) {
    const MappingServices services = default_mapping_services();
    ASSERT_TRUE(services.make_surface_reconstruction);
    Solution map = mapWithFirstPose();
    PoseGraph graph;
    const Config config = tofConfig();
    auto object = services.make_surface_reconstruction(config, &map, &graph);
    ASSERT_NE(dynamic_cast<sr::SurfaceReconstruction*>(object.get()), nullptr);
    EXPECT_TRUE(map.tof_factor_builder);
    EXPECT_TRUE(object->reconstructionRunning());
    EXPECT_FALSE(object->planeDetectionRunning());

    // The coordinator holds the one its services made, bound to its own map.
    Vezuzovizaze coordinator(config);
    MappingInterface& mapping = coordinator;
    auto* held = dynamic_cast<sr::SurfaceReconstruction*>(mapping.surface_reconstruction());
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(mapping.get_solution().tof_factor_builder);
    ASSERT_TRUE(mapping.get_solution().tof_camera);
    EXPECT_EQ(mapping.get_solution().tof_camera, held->settings().depthModel);
}

}  // namespace
