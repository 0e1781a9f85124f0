/*
 * Checks how a host session drives and reports on a real surface reconstruction, without starting
 * its SLAM thread. The fixture gives the session a scripted front end whose coordinator owns the
 * reconstruction, and marks the session as running by hand. Calls on the session then reach the
 * reconstruction through the front end and the coordinator, while its clouds come back through
 * handlers registered on the session. Pushed ToF frames are worked off in the background, so a
 * test waits for idle before it reads the outcome. The last test leaves the surface aside and
 * checks the order of a result's completion hook and the pose callback.
 */
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/map/pose_graph.h"
#include "slam/surface/surface_reconstruction.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/test_slam_device.h"
#include "tests/surface_tof/tof_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

using Access = fq::HostSlamTestAccess;
using namespace std::chrono_literals;

// A coordinator that holds a real surface reconstruction bound to its map.
struct SurfaceMapping : loop_test::FakeMapping {
    // Keeps pointers to the solution and the graph of the base class. As a member of the derived
    // class it is destroyed before them.
    std::unique_ptr<sr::SurfaceReconstruction> surface;
    sr::SurfaceReconstructionInterface* surface_reconstruction() override { return surface.get(); }
};

struct HostSurface : testing::Test {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam{device};
    SurfaceMapping mapping;
    // Not owned: the session holds the front end, and this pointer is dead once TearDown has reset
    // it.
    loop_test::ScriptedAlgo* algo = nullptr;

    void SetUp() override {
        // The solution is filled before the reconstruction is built on its address.
        mapping.solution = tof_test::mapWithFirstPose();
        mapping.surface = std::make_unique<sr::SurfaceReconstruction>(
            sr::SurfaceReconstructionConfig(tof_test::tofConfig()), &mapping.solution, &mapping.graph);
        auto front_end = std::make_unique<loop_test::ScriptedAlgo>();
        // Taken before the move below empties the unique_ptr.
        algo = front_end.get();
        algo->mapping = &mapping;
        Access::algo(slam) = std::move(front_end);
        Access::configuration(slam).reconstruction = true;
        // Set by hand, as no start() ran; the session then treats its calls as those of a live
        // run.
        Access::running(slam) = true;
    }
    void TearDown() override {
        // No thread stands behind the flag, so it is taken back before the session is destroyed.
        // The reconstruction goes next, while the map it points to still exists, and then the
        // front end that points to the coordinator.
        Access::running(slam) = false;
        mapping.surface.reset();
        Access::algo(slam).reset();
    }
};

TEST_F(HostSurface, SwitchesGettersAndProbesReachTheObject) {
    sr::SurfaceReconstruction& surface = *mapping.surface;
    EXPECT_TRUE(slam.stopSurfaceReconstruction());
    EXPECT_FALSE(surface.reconstructionRunning());
    std::ostringstream stopped;
    Access::build_status_report(slam, stopped);
    EXPECT_NE(stopped.str().find(" Surface recons      OFF Stopped\n"), std::string::npos) << stopped.str();
    EXPECT_TRUE(slam.startSurfaceReconstruction());
    EXPECT_TRUE(surface.reconstructionRunning());
    // Started on the object and not through the session: the report must read the state from the
    // object itself.
    surface.startInstantPlaneDetection();
    std::ostringstream running;
    Access::build_status_report(slam, running);
    EXPECT_NE(running.str().find(" Surface recons      OFF Running\n"), std::string::npos) << running.str();
    EXPECT_NE(running.str().find(" Instant planes      OFF Running\n"), std::string::npos) << running.str();
    EXPECT_NE(running.str().find(" Surface planes      OFF Stopped\n"), std::string::npos) << running.str();
    // The getters hand out the object's own sets.
    EXPECT_EQ(slam.getPointCloud(), surface.getPointCloud());
    EXPECT_EQ(slam.getSurface(), surface.getSurface());
    // Without the reconstruction switch of the start-up configuration the object is left alone.
    Access::configuration(slam).reconstruction = false;
    // The call returns true although nothing was stopped, so the result does not tell whether the
    // object was reached.
    EXPECT_TRUE(slam.stopSurfaceReconstruction());
    EXPECT_TRUE(surface.reconstructionRunning());
}

TEST_F(HostSurface, StartRegistersTheCloudHandler) {
    // Called directly because the fixture goes round start().
    Access::register_surface_handlers(slam);
    int clouds = 0;
    slam.onPointCloud([&](std::shared_ptr<const fq::PointClouds> c) { clouds += c ? 1 : 0; });
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                         wq::test::TofNoise::none());
    wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(1.0));
    f.time = 1.0;
    // The session's holder is called only while the SLAM thread says reconstruction is on.
    for (bool on : {false, true}) {
        Access::set_report_switch(slam, 0, on);
        mapping.surface->pushTof(std::make_shared<w::Frame>(f.asFrame()), w::PoseT(wq::test::tofPathPose(1.0), 1.0));
        // The cloud is made in the background; reading the counter before idle could miss it.
        ASSERT_TRUE(mapping.surface->waitUntilIdle(20s));
        EXPECT_EQ(clouds, on ? 1 : 0) << on;
    }
}

TEST_F(HostSurface, MeshRowOnceMeshingRan) {
    std::ostringstream before;
    Access::build_status_report(slam, before);
    EXPECT_EQ(before.str().find("Mesh-R3D"), std::string::npos) << before.str();
    // A new keyframe queues one meshing item.
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                         wq::test::TofNoise::none());
    wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(1.0));
    f.time = 1.0;
    // Taken before the push, so the time measured from here is an upper bound for the latency in
    // the report.
    const auto pushed = std::chrono::steady_clock::now();
    mapping.surface->pushTof(std::make_shared<w::Frame>(f.asFrame()), w::PoseT(wq::test::tofPathPose(1.0), 1.0));
    ASSERT_TRUE(mapping.surface->waitUntilIdle(20s));
    ASSERT_EQ(mapping.surface->meshingTiming().count, 1);
    std::ostringstream after;
    Access::build_status_report(slam, after);
    // Taken after the report was built, for the same reason.
    const double sincePushMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushed).count();
    const std::string text = after.str();
    // The blank after the 1 keeps a count such as 10 from matching.
    const std::size_t row = text.find("|   Mesh-R3D           1 ");
    ASSERT_NE(row, std::string::npos) << text;
    // Its latency: the milliseconds since the item began, which began after the push (a millisecond
    // for the report's rounding).
    std::istringstream fields(text.substr(row + 1, text.find('\n', row) - row - 1));
    std::string name;
    // The latency starts at -1, so a row that ends before its fifth field fails the lower bound.
    double count = 0, mean = 0, rate = 0, latency = -1;
    fields >> name >> count >> mean >> rate >> latency;
    EXPECT_GE(latency, 0);
    EXPECT_LE(latency, sincePushMs + 1);
}

TEST_F(HostSurface, CompletionHookRunsOnceBeforeThePose) {
    std::vector<std::string> order;
    slam.onPose([&](std::shared_ptr<fq::Pose>) { order.push_back("pose"); }, fq::Pose::FromStereo);
    ResultLoc r;
    r.nb_inliers = 50;
    r.completion = [&](const ResultLoc& seen) {
        // The hook must be handed the caller's own result, not a copy.
        EXPECT_EQ(&seen, &r);
        order.push_back("hook");
    };
    w::ProxyOutput out;
    out.result = &r;
    Access::output(slam, out);
    EXPECT_EQ(order, (std::vector<std::string>{"hook", "pose"}));
    // An empty hook is skipped and the pose still goes out, which adds a single "pose" to the
    // list.
    r.completion = nullptr;
    Access::output(slam, out);
    EXPECT_EQ(order, (std::vector<std::string>{"hook", "pose", "pose"}));
}

}  // namespace
