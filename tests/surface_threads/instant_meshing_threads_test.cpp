/*
 * Stress-tests the hand-over of instant meshes and plane lists to callbacks that another thread
 * keeps swapping. A producer pushes four pre-rendered frames in a loop, a replacer installs and
 * clears both receivers, and the main thread waits for five deliveries of each kind. They meet
 * through the surface object, a stop flag and atomic counters.
 */
#include "slam/map/pose_graph.h"
#include "slam/surface/instant_meshing.h"
#include "slam/surface/surface_reconstruction.h"
#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The instant worker delivers meshes and planes of every pushed frame while another thread keeps
// replacing (and clearing) both receivers: each delivery reaches a whole receiver, old or new.
TEST(SurfaceThreads, InstantWorkerDeliversWhileReceiversAreReplaced) {
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel());
    std::vector<std::shared_ptr<w::Frame>> frames;
    std::vector<w::PoseT> poses;
    for (int i = 0; i < 4; ++i) {
        const double t = 2.0 + 0.5 * i;
        wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(t), std::uint32_t(i));
        f.time = t;
        frames.push_back(std::make_shared<w::Frame>(f.asFrame()));
        poses.emplace_back(wq::test::tofPathPose(t), t);
    }
    Config c = tof_test::tofConfig();
    c.surface_enable_reconstruction = false;
    c.surface_enable_instant_reconstruction = true;
    c.surface_enable_instant_planes = true;
    Solution map = tof_test::mapWithFirstPose();
    PoseGraph graph;
    auto surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(c), &map, &graph);

    std::atomic<bool> done{false};
    std::atomic<int> meshes{0}, planeLists{0}, badMeshes{0};
    auto meshReceiver = [&](std::shared_ptr<const fq::Surfaces> s) {
        bool whole = false;
        if (s) {
            const auto it = s->surfaces.find(sr::kInstantSurfaceId);
            // Triangles share no vertices here, so 10 triangles must come with 30 vertices. A null
            // set, a missing id or an empty mesh counts as bad too.
            whole = it != s->surfaces.end() && it->second.triangleCount > 0 &&
                    it->second.vertexCount == 3 * it->second.triangleCount;
        }
        if (!whole) ++badMeshes;
        ++meshes;
    };
    auto planeReceiver = [&](std::shared_ptr<const std::vector<fq::Plane>> p) {
        if (p) ++planeLists;
    };
    surface->onSurface(meshReceiver);
    surface->onPlanes(planeReceiver);

    std::thread producer([&] {
        for (std::size_t i = 0; !done; ++i) surface->pushTof(frames[i % frames.size()], poses[i % poses.size()]);
    });
    std::thread replacer([&] {
        for (int i = 0; !done; ++i) {
            // Two rounds install the receivers and the third clears them.
            if (i % 3 == 2) {
                surface->onSurface({});
                surface->onPlanes({});
            } else {
                surface->onSurface(meshReceiver);
                surface->onPlanes(planeReceiver);
            }
            std::this_thread::yield();
        }
    });
    // The deadline only bounds a hang: after a timeout the counts are still below 5 and the checks
    // at the end fail.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((meshes < 5 || planeLists < 5) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    done = true;
    producer.join();
    replacer.join();
    // The threads use the object, so they are joined first. It is declared ahead of the counters
    // and would outlive them at scope exit, while a worker could still be delivering into them.
    surface.reset();
    EXPECT_GE(meshes.load(), 5);
    EXPECT_GE(planeLists.load(), 5);
    EXPECT_EQ(badMeshes.load(), 0);
}

}  // namespace
