#include "slam/surface/surface_reconstruction.h"

#include "slam/frame/result.h"
#include "slam/input/slam_records.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/tof_branch.h"
#include "multiview_fixture.h"
#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace tof_test;
using namespace std::chrono_literals;

// How long a worker may take to fall idle before the test calls it hung: a bound on a hang, not a
// speed. Under the thread sanitizer on a loaded machine one meshing item took over 20 s.
constexpr auto kIdleWait = 120s;

std::set<std::string> threadNames() {
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(dir);
    return names;
}

// A reader of the results that also replaces the receivers, until done.
void readResults(sr::SurfaceReconstruction& surface, const std::atomic<bool>& done) {
    while (!done) {
        EXPECT_TRUE(surface.getPointCloud());
        EXPECT_TRUE(surface.getSurface());
        surface.onSurface([](std::shared_ptr<const fq::Surfaces>) {});
        surface.onPlanes([](std::shared_ptr<const std::vector<fq::Plane>>) {});
    }
}

struct Frames {
    std::vector<std::shared_ptr<w::Frame>> frames;
    std::vector<w::PoseT> poses;
    explicit Frames(int n) {
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                             wq::test::TofNoise::none());
        for (int i = 0; i < n; ++i) {
            const double t = 1.0 + 0.15 * i;
            wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(t));
            f.time = t;
            frames.push_back(std::make_shared<w::Frame>(f.asFrame()));
            poses.emplace_back(wq::test::tofPathPose(t), t);
        }
    }
};

TEST(SurfaceThreads, WorkersNameTheirThreads) {
    const Frames feed(2);
    Config c = tofConfig();
    c.surface_enable_instant_reconstruction = true;
    Solution map = mapWithFirstPose();
    PoseGraph graph;
    sr::SurfaceReconstruction tof(sr::SurfaceReconstructionConfig(c), &map, &graph);
    tof.pushTof(feed.frames[0], feed.poses[0]);
    ASSERT_TRUE(tof.waitUntilIdle(kIdleWait));

    Config m = tofConfig();
    m.surface_use_fisheyes = true;
    sr::SurfaceReconstruction multiview(sr::SurfaceReconstructionConfig(m), nullptr, nullptr);
    ResultLoc result;
    result.nb_inliers = 40;
    result.frames.frames.resize(2);
    result.ranges.resize(2);
    multiview.pushFisheyes(Solution::P3ds(2, Eigen::Vector3d::Ones()), result);
    ASSERT_TRUE(multiview.waitUntilIdle(kIdleWait));

    const std::set<std::string> names = threadNames();
    for (const char* name : {sr::kTofThreadName, sr::kInstantThreadName, sr::kMeshingThreadName, sr::kMultiviewThreadName})
        EXPECT_EQ(names.count(name), 1u) << name;
}

// Switch cycles while three producers push and a mapping thread runs the hand-off under the map's
// mutex; readers take the results and replace the receivers meanwhile.
TEST(SurfaceThreads, SwitchCyclesAgainstProducersMappingAndReaders) {
    const Frames feed(8);
    Config c = tofConfig(true);
    c.surface_enable_planes = true;
    c.surface_enable_instant_reconstruction = true;
    c.surface_enable_instant_planes = true;
    Solution map = mapWithFirstPose();
    PoseGraph graph;
    auto surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(c), &map, &graph);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    surface->onPointCloud([&](std::shared_ptr<const fq::PointClouds> p) {
        if (p) delivered.fetch_add(1, std::memory_order_relaxed);
    });

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) surface->pushTof(feed.frames[std::size_t(i) % 8], feed.poses[std::size_t(i) % 8]);
    });
    threads.emplace_back([&] {
        auto rgb = std::make_shared<FqSlamRGB>();
        while (!done) surface->pushRgb(rgb, feed.poses[0]);
    });
    threads.emplace_back([&] {
        ResultLoc result;
        result.nb_inliers = 50;
        result.frames.frames.resize(2);
        const Solution::P3ds points(4, Eigen::Vector3d::Ones());
        while (!done) surface->pushFisheyes(points, result);
    });
    threads.emplace_back([&] {
        while (!done) {
            TofHandOver handOver = take_tof_hand_over(map);
            if (handOver.keyframes.empty()) {
                std::this_thread::yield();
                continue;
            }
            const auto lock = lock_map(map);
            auto factors = map.tof_factor_builder(map, graph, {}, {}, handOver.keyframes, handOver.pending);
            (void)factors;
            map.force_optimization = false;
            map.tof_optimized_callback(handOver.pending);
        }
    });
    threads.emplace_back([&] { readResults(*surface, done); });

    for (int cycle = 0; cycle < 200; ++cycle) {
        surface->stopReconstruction();
        surface->stopPlaneDetection();
        surface->stopInstantReconstruction();
        surface->stopInstantPlaneDetection();
        EXPECT_FALSE(surface->reconstructionRunning());
        surface->startReconstruction();
        surface->startPlaneDetection();
        surface->startInstantReconstruction();
        surface->startInstantPlaneDetection();
        EXPECT_TRUE(surface->instantPlaneDetectionRunning());
    }
    // The producers keep going until the mapping has answered at least once.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (delivered == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GT(delivered.load(), 0);
    // Producers first (they must not touch a destroyed object), then the object, whose workers
    // may still be busy.
    done = true;
    for (auto& t : threads) t.join();
    surface.reset();
    EXPECT_FALSE(map.tof_factor_builder);
}

// The plane worker calls the receiver with planeMutex held while another thread keeps replacing it.
TEST(SurfaceThreads, PlaneReceiverReplacedWhileThePlaneWorkerDelivers) {
    const Frames feed(6);
    Config c = tofConfig();
    c.surface_enable_planes = true;
    Solution map = mapWithFirstPose();
    PoseGraph graph;
    sr::SurfaceReconstruction surface(sr::SurfaceReconstructionConfig(c), &map, &graph);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread replacer([&] {
        while (!done) {
            surface.onPlanes([&](std::shared_ptr<const std::vector<fq::Plane>> planes) {
                if (planes) delivered.fetch_add(1, std::memory_order_relaxed);
            });
            EXPECT_TRUE(surface.getPlanes());
        }
    });
    for (std::size_t i = 0; i < feed.frames.size(); ++i) {
        surface.pushTof(feed.frames[i], feed.poses[i]);
        ASSERT_TRUE(surface.waitUntilIdle(60s));
    }
    done = true;
    replacer.join();
    EXPECT_GT(delivered.load(), 0);
}

// Multiview mode: a mapping thread rewrites the map's covisibility graph under the map's mutex
// while fisheye keyframes are made, meshed and published; readers take the results and replace
// the receivers, and the outputs are switched off and on. The keyframes' covisibility lives in
// the object's own graph, so nothing here may touch the mapping's.
TEST(SurfaceThreads, MultiviewKeyframesAgainstMappingReadersAndSwitches) {
    multiview_test::RigSpec rig;
    rig.width = 320;
    rig.height = 200;
    rig.focal = 130;
    Solution map;
    PoseGraph graph;
    auto surface = std::make_unique<sr::SurfaceReconstruction>(
        sr::SurfaceReconstructionConfig(multiview_test::multiviewConfig({true, false, true, false}, rig)), &map, &graph);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    // The receiver runs on the workers, which the destructor joins before any member goes; it
    // reaches the object by a pointer of its own, not through the handle that reset() writes.
    sr::SurfaceReconstruction* object = surface.get();
    surface->onPointCloud([&delivered, object](std::shared_ptr<const fq::PointClouds> p) {
        if (p && object->getPointCloud()) delivered.fetch_add(1, std::memory_order_relaxed);
    });

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::vector<std::uint32_t> ids(40);
        for (std::uint32_t i = 0; i < 40; ++i) ids[i] = i;
        const Solution::P3ds points(40, Eigen::Vector3d(0, 0, 2));
        for (int i = 0; !done; ++i) {
            // Every push 0.5 m on: each one the throttle lets through becomes a keyframe.
            const sr::InputDataMultiview in = multiview_test::input(multiview_test::pose({0.5 * i, 0, 0}), ids, rig);
            surface->pushFisheyes(points, in.result);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            const auto lock = lock_map(map);
            graph.graph.resize(std::size_t(i % 7) + 1);
            graph.graph[0][0].insert(i);
        }
    });
    threads.emplace_back([&] { readResults(*surface, done); });

    for (int cycle = 0; cycle < 50; ++cycle) {
        surface->stopReconstruction();
        surface->stopInstantReconstruction();
        surface->startReconstruction();
        surface->startInstantReconstruction();
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (delivered < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(delivered.load(), 2);
    done = true;
    for (auto& t : threads) t.join();
}

// Sum over a published set's arrays, and a check of its indices: reads every byte a receiver may read.
double walkSurfaces(const fq::Surfaces& set) {
    double sum = 0.0;
    for (const auto& [id, e] : set.surfaces) {
        EXPECT_EQ(e.id, id);
        for (std::uint32_t i = 0; i < e.vertexCount * 3; ++i) sum += double(e.vertices[i]) + double(e.vertexNormals[i]);
        for (std::uint32_t i = 0; i < e.triangleCount * 3; ++i) EXPECT_LT(e.triangles[i], e.vertexCount);
    }
    return sum;
}

// Meshing items run on the meshing worker while one reader walks every set getSurface hands out
// (and walks it again later: a set handed out never changes), another replaces the surface receiver,
// whose calls check the update against getSurface, and the switches toggle.
TEST(SurfaceThreads, MeshingAgainstSurfaceReadersReceiversAndSwitches) {
    Config c = tofConfig();
    c.surface_enable_planes = true;
    auto surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(c), nullptr, nullptr);
    const auto& model = *surface->settings().depthModel;
    std::vector<sr::MeshingData> items;
    const std::pair<Eigen::Vector3d, double> walls[] = {
        {Eigen::Vector3d(0, 0, 1), 1.02}, {Eigen::Vector3d(0, 0, 1), 1.53}, {Eigen::Vector3d(0.3, 0, 1).normalized(), 1.2}};
    for (const auto& [n, d] : walls) {
        sr::MeshingData item;
        auto kf = wallKeyframe(model, fq::Transform_<double>(), n, d, std::int32_t(items.size()));
        item.newKeyframe = kf;
        item.keyframes[kf->id] = kf;
        item.safeKeyframes[kf->id] = sr::SafeKeyframe(*kf);
        items.push_back(std::move(item));
    }

    std::atomic<bool> done{false};
    std::atomic<int> deliveries{0};
    auto receiver = [&](std::shared_ptr<const fq::Surfaces> update) {
        ASSERT_TRUE(update);
        walkSurfaces(*update);
        const auto all = surface->getSurface();
        for (const auto& [id, e] : update->surfaces) EXPECT_EQ(all->surfaces.count(id), 1u) << id;
        deliveries.fetch_add(1, std::memory_order_relaxed);
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (std::size_t i = 0; !done; ++i) {
            sr::SurfaceReconstructionAccess::queueMeshing(*surface, items[i % items.size()]);
            EXPECT_TRUE(surface->waitUntilIdle(kIdleWait));
        }
    });
    threads.emplace_back([&] {
        std::shared_ptr<const fq::Surfaces> held;
        double heldSum = 0.0;
        for (int i = 0; !done; ++i) {
            const auto set = surface->getSurface();
            ASSERT_TRUE(set);
            const double sum = walkSurfaces(*set);
            if (held) {
                EXPECT_EQ(walkSurfaces(*held), heldSum);
            }
            if (i % 16 == 0) {
                held = set;
                heldSum = sum;
            }
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            surface->onSurface(receiver);
            surface->onSurface(nullptr);
        }
    });

    for (int cycle = 0; cycle < 200; ++cycle) {
        surface->stopReconstruction();
        surface->stopPlaneDetection();
        surface->startPlaneDetection();
        surface->startReconstruction();
    }
    // A stop waits for the running item, which then publishes with reconstruction off: deliveries
    // come once the switches rest.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (deliveries == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GT(deliveries.load(), 0);
    done = true;
    for (auto& t : threads) t.join();

    // Settled: one more item reaches a receiver that finds its blocks in the complete set.
    const int before = deliveries;
    surface->onSurface(receiver);
    sr::SurfaceReconstructionAccess::queueMeshing(*surface, items[0]);
    ASSERT_TRUE(surface->waitUntilIdle(kIdleWait));
    EXPECT_EQ(deliveries, before + 1);
    EXPECT_FALSE(surface->getSurface()->surfaces.empty());
    surface.reset();
}

}  // namespace
