// The SLAM object on scripted back-ends: the start-mode table, restarts and the forwarders that
// keep callbacks alive across them, stop and reset results, the pose reset (also of a failed
// getter) against Eigen, the scale calibration and the operations a back-end lacks.
#include "sdk/slam/slam_impl.h"

#include "tests/sdk/device_fixture.h"
#include "tests/support/scripted_slam_backend.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace wq::test {
namespace {

// A pose with the rotation of `angle` about `axis`, at (x, y, z).
Pose poseOf(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t, double hostTimestamp = 1.0) {
    // The axis is normalised here, so callers can pass {1, 2, 3} as it stands; it must not be
    // zero.
    const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    std::array<double, 9> rotation{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation[3 * r + c] = R(r, c);
    Pose p({t.x(), t.y(), t.z()}, rotation, hostTimestamp, 7, 0.5);
    // A fixed, nonzero velocity shows whether an operation touches it: pose reset and scale
    // calibration must both hand it back as 1, 2, 3.
    p.linearVelocity = {1, 2, 3};
    return p;
}

// Reads the flat rotation row by row, the inverse of how poseOf fills it. Starting from the
// identity gives the matrix its constant last row, which the loops don't write.
Eigen::Isometry3d isometry(const Transform& t) {
    Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m.linear()(r, c) = t.rotation[3 * r + c];
        m.translation()(r) = t.translation[r];
    }
    return m;
}

// `got` is `expected` as a transform, and its quaternion that of its rotation (up to sign).
void expectPose(const Pose& got, const Eigen::Isometry3d& expected) {
    const Eigen::Isometry3d g = isometry(got);
    EXPECT_TRUE(g.linear().isApprox(expected.linear(), 1e-12)) << g.linear() << "\nvs\n" << expected.linear();
    // An absolute distance, because isApprox is relative to the size of its operands and is of no
    // use against a zero translation, which the identity poses expected after a reset have.
    EXPECT_LT((g.translation() - expected.translation()).norm(), 1e-12);
    const Eigen::Quaterniond q(expected.linear());
    const Eigen::Vector4d mine(got.quaternion[0], got.quaternion[1], got.quaternion[2], got.quaternion[3]);
    const Eigen::Vector4d reference(q.x(), q.y(), q.z(), q.w());
    // q and -q describe the same rotation, so the nearer of the two signs is compared.
    EXPECT_LT(std::min((mine - reference).norm(), (mine + reference).norm()), 1e-12);
}

// Runs SlamImpl on scripted back-ends, which note their calls in a shared script as strings such
// as "0:stop": the back-end's number, then the call. The scripted factory is declared first and so
// destroyed last, after the object and the driver that may still use it.
class SlamObject : public DeviceFixture {
protected:
    ScopedScriptedSlam scripted;
    std::shared_ptr<DeviceDriver> driver;
    std::shared_ptr<SlamImpl> slam;

    void SetUp() override {
        DeviceFixture::SetUp();
        driver = virtualDriver();
        slam = std::make_shared<SlamImpl>(driver, Slam::Edge);
    }
    void TearDown() override {
        // The object goes while the base fixture's devices still exist. The start mode is not part
        // of the object, so it is put back here or the next test would inherit it.
        slam.reset();
        m_slamStartMode = SLAM_START_DEFAULT;
        DeviceFixture::TearDown();
    }
    static void setStartMode(int mode) { m_slamStartMode = static_cast<SlamStartMode>(mode); }
    // Gives the back-end the object holds at this moment. A restart in start mode 0 replaces it,
    // so a reference taken earlier must not be used afterwards. Before the first start there is
    // none, and the call throws.
    ScriptedSlamBackend& backend() {
        ScriptedSlamBackend* b = ScopedScriptedSlam::of(*slam);
        if (!b) throw std::logic_error("no scripted back-end");
        return *b;
    }
};

// Starts each mode twice and looks at the second start. In start mode 0 the repeat stops and
// destroys the running back-end and builds a new one; in modes 1 and 2 it succeeds without any
// back-end call.
TEST_F(SlamObject, StartModeTable) {
    struct Case {
        int startMode;
        std::vector<std::string> restart;  // calls of a start with the running mode
        bool rebuilt;
    };
    const Case cases[] = {
        {0, {"0:stop", "0:stop", "0:destroyed", "1:start"}, true},
        {1, {}, false},
        {2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startMode);
        setStartMode(c.startMode);
        ScopedScriptedSlam local;  // a fresh count per case
        auto object = std::make_shared<SlamImpl>(driver, Slam::Edge);
        for (const Slam::Mode mode : {Slam::Edge, Slam::Mixed, Slam::EdgeFusionOnHost}) {
            SCOPED_TRACE(static_cast<int>(mode));
            ASSERT_TRUE(object->start(mode));
            EXPECT_TRUE(object->running());
            EXPECT_EQ(object->storedMode(), mode);
            EXPECT_EQ(local.script().modes.back(), mode);
            // Drops the calls of the first start, so that the next takeCalls() holds those of the
            // repeat alone.
            local.script().takeCalls();
            const int built = local.builtCount();
            EXPECT_TRUE(object->start(mode));
            EXPECT_EQ(local.builtCount(), built + (c.rebuilt ? 1 : 0));
            std::vector<std::string> expected;
            // Numbers begin at 0, so with two back-ends built the running one is number 1. The
            // table's "0:stop" then becomes 0 + 2 - 1, "1:stop", and "1:start" becomes "2:start".
            // One character is read as the number, so table entries must stay below 10.
            for (const std::string& call : c.restart) {
                // Back-end numbers of the table are relative to the one running.
                const int n = std::stoi(call.substr(0, 1)) + built - 1;
                expected.push_back(std::to_string(n) + call.substr(1));
            }
            std::vector<std::string> calls = local.script().takeCalls();
            // Tags are handed over in Mixed mode alone, while the table is shared by the three
            // modes, so those calls are left out of the comparison.
            std::erase_if(calls, [](const std::string& call) { return call.find("addTags") != std::string::npos; });
            EXPECT_EQ(calls, expected);
        }
        EXPECT_TRUE(logs->contains(spdlog::level::debug, "Start Edge SLAM."));
        EXPECT_TRUE(logs->contains(spdlog::level::debug, "Start Mixed mode SLAM. wq::SlamImpl::start"));
        EXPECT_TRUE(logs->contains(spdlog::level::debug, "Start EdgeFusionOnHost SLAM " + driver->serialNumber() + "."));
        // The object is destroyed while this case's script still exists, and the log is emptied so
        // that the next case can't pass on these messages.
        object.reset();
        logs->clear();
    }
}

TEST_F(SlamObject, UnsupportedModesBuildNothing) {
    // The value is refused before anything is built: there is no back-end afterwards and the
    // factory's count stays at 0.
    EXPECT_FALSE(slam->start(static_cast<Slam::Mode>(5)));
    EXPECT_FALSE(slam->running());
    EXPECT_EQ(slam->backend(), nullptr);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Unsupported Slam mode 5"));
    EXPECT_EQ(scripted.builtCount(), 0);

    // Without the test factory mode 2 needs the fused back-end, which this build lacks.
    detail::setSlamBackendFactory(nullptr);
    EXPECT_FALSE(slam->start(Slam::EdgeFusionOnHost));
    EXPECT_FALSE(slam->running());
    EXPECT_EQ(slam->backend(), nullptr);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "EdgeFusionOnHost back-end not available"));
}

TEST_F(SlamObject, StopReportsTheRunningState) {
    // stop() returns whether SLAM is still running, so false is the answer of a successful stop.
    // With no back-end yet it is false as well, and the trace message is not written.
    EXPECT_FALSE(slam->stop());
    EXPECT_FALSE(logs->contains(spdlog::level::trace, "Stop SlamImpl. wq::SlamImpl::stop"));
    EXPECT_FALSE(slam->reset());

    ASSERT_TRUE(slam->start());
    scripted.script().takeCalls();
    EXPECT_FALSE(slam->stop());
    EXPECT_FALSE(slam->stop());  // the stopped back-end stays and is stopped again
    EXPECT_EQ(logs->count(spdlog::level::trace, "Stop SlamImpl. wq::SlamImpl::stop"), 2);
    EXPECT_EQ(scripted.script().takeCalls(), (std::vector<std::string>{"0:stop", "0:stop"}));
    EXPECT_FALSE(slam->reset());  // not running

    ASSERT_TRUE(slam->start());
    scripted.script().stopResult = false;
    EXPECT_TRUE(slam->stop());  // the back-end could not stop: still running
    EXPECT_TRUE(slam->running());
    scripted.script().resetResult = false;
    // Here false means the reset failed. The object still counts as stopped afterwards, although
    // the back-end's stop is scripted to fail too.
    EXPECT_FALSE(slam->reset());
    EXPECT_FALSE(slam->running());
    // Put back so that the teardown runs with a back-end that stops normally.
    scripted.script().stopResult = true;
}

TEST_F(SlamObject, FailedBackEndStartKeepsTheBackEnd) {
    scripted.script().startResult = false;
    EXPECT_FALSE(slam->start());
    EXPECT_FALSE(slam->running());
    // A back-end that exists is not proof that SLAM runs: after a failed start running() is false
    // while backend() is set. Code that needs a running session must ask running().
    EXPECT_NE(slam->backend(), nullptr);
    EXPECT_TRUE(slam->clearStereoPlanes());  // forwarded operations still reach it
}

TEST_F(SlamObject, CallbacksSurviveRestartsWithOneForwarderPerKind) {
    std::vector<double> before, after;
    int lostA = 0, lostB = 0;
    // Registered before a back-end exists: the callback gets id 0 at once and is connected when
    // start() builds one. The next is registered on the running object and gets id 1.
    ASSERT_EQ(slam->registerCallback([&](const Pose& p) { before.push_back(p.hostTimestamp); }), 0);
    ASSERT_TRUE(slam->start());
    ASSERT_EQ(slam->registerCallback([&](const Pose& p) { after.push_back(p.hostTimestamp); }), 1);
    const int a = slam->registerLostCallback([&] { ++lostA; });
    backend().emitPose(poseOf({0, 0, 1}, 0.1, {1, 0, 0}, 1.0));
    backend().emitLost();

    // Every lost callback gone while the forwarder stays, then a new one: each loss once.
    EXPECT_TRUE(slam->unregisterLostCallback(a));
    // Removing the same id twice, or a negative id, returns false and does no harm to the other
    // registrations.
    EXPECT_FALSE(slam->unregisterLostCallback(a));
    EXPECT_FALSE(slam->unregisterLostCallback(-1));
    backend().emitLost();
    const int b = slam->registerLostCallback([&] { ++lostB; });
    // Ids are not handed out again, so a stale id can't remove a callback registered later.
    EXPECT_GT(b, a);
    backend().emitLost();
    EXPECT_EQ(lostA, 1);
    EXPECT_EQ(lostB, 1);

    ASSERT_TRUE(slam->start());  // a new back-end: the registrations are connected to it
    EXPECT_EQ(backend().number(), 1);
    backend().emitPose(poseOf({0, 0, 1}, 0.2, {2, 0, 0}, 2.0));
    backend().emitLost();
    // Time 1.0 came from back-end 0 and 2.0 from back-end 1. One entry for each shows that the
    // restart neither lost the callback nor connected it twice.
    EXPECT_EQ(before, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(after, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(lostB, 2);

    EXPECT_TRUE(slam->unregisterCallback(0));
    EXPECT_FALSE(slam->unregisterCallback(0));
    backend().emitPose(poseOf({0, 0, 1}, 0.2, {2, 0, 0}, 3.0));
    // The removed callback stays at two poses while the other one goes on to three.
    EXPECT_EQ(before.size(), 2u);
    EXPECT_EQ(after.size(), 3u);
}

TEST_F(SlamObject, PoseResetMakesTheNextPoseTheOrigin) {
    const Pose p1 = poseOf({1, 2, 3}, 0.7, {0.5, -1, 2}, 1.0);
    const Pose p2 = poseOf({-1, 0, 2}, 1.9, {3, 1, -0.5}, 2.0);
    std::vector<Pose> raw, relative;
    // The order of these registrations matters: the callback registered before start() receives
    // poses as the back-end gave them, the one registered after it receives them relative to the
    // reset origin.
    slam->registerCallback([&](const Pose& p) { raw.push_back(p); });
    ASSERT_TRUE(slam->start());
    slam->registerCallback([&](const Pose& p) { relative.push_back(p); });

    // A getter that finds no pose leaves the reset pending.
    slam->poseReset();
    // Filled with p2 beforehand, so that a getter which fails and yet writes its output would be
    // noticed.
    Pose untouched = p2;
    EXPECT_FALSE(slam->getPose(untouched, 0.0));
    expectPose(untouched, isometry(p2));

    Pose current = p1;
    // The script captures current by reference, so assigning to it below changes what the back-end
    // answers next.
    scripted.script().pose = [&](double) -> std::optional<Pose> { return current; };
    Pose got;
    // The first getter that succeeds uses up the pending reset. Its pose p1 becomes the origin and
    // reads as p1⁻¹ · p1, the identity; the next one, p2, reads as p1⁻¹ · p2.
    ASSERT_TRUE(slam->getPose(got, 0.0));
    expectPose(got, Eigen::Isometry3d::Identity());
    EXPECT_EQ(got.hostTimestamp, 1.0);
    // The velocity is passed through as it is, not turned into the new origin's frame.
    EXPECT_EQ(got.linearVelocity, p1.linearVelocity);
    current = p2;
    ASSERT_TRUE(slam->getPose(got, 0.0));
    expectPose(got, isometry(p1).inverse() * isometry(p2));

    // Callbacks and getters share one origin: the reset taken up by getPose above also applies to
    // the pose delivered here.
    backend().emitPose(p2);
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(relative.size(), 1u);
    expectPose(raw[0], isometry(p2));
    expectPose(relative[0], isometry(p1).inverse() * isometry(p2));

    // A reset through the wrapped callback: the delivered pose becomes the origin.
    slam->poseReset();
    backend().emitPose(p1);
    expectPose(relative.back(), Eigen::Isometry3d::Identity());
    expectPose(raw.back(), isometry(p1));
    // getPoseAt uses the same origin, now set by the delivered p1, so p2 again comes out as p1⁻¹ ·
    // p2.
    scripted.script().poseAt = [&](double) -> std::optional<Pose> { return p2; };
    ASSERT_TRUE(slam->getPoseAt(got, 2.0));
    expectPose(got, isometry(p1).inverse() * isometry(p2));

    // stop and reset bring the reference back to identity.
    EXPECT_FALSE(slam->stop());
    // The stopped back-end is kept and still answers. With the origin back at identity, p2 is
    // returned unchanged.
    ASSERT_TRUE(slam->getPoseAt(got, 2.0));
    expectPose(got, isometry(p2));
}

TEST_F(SlamObject, ScaleCalibrationScalesTheTranslationOnly) {
    const Pose p = poseOf({0, 1, 0}, 0.3, {1, 2, 3});
    const Pose scaled = slam->poseScaleCalibration(p);
    // The input (1, 2, 3) shows the factor directly: x is the factor itself, y twice and z three
    // times that. The comparison is exact, so a factor rounded differently fails.
    EXPECT_EQ(scaled.translation, (std::array<double, 3>{1.1123000383377075, 2.224600076675415, 3.3369001150131226}));
    EXPECT_EQ(scaled.rotation, p.rotation);
    EXPECT_EQ(scaled.quaternion, p.quaternion);
    EXPECT_EQ(scaled.hostTimestamp, p.hostTimestamp);
    EXPECT_EQ(scaled.linearVelocity, p.linearVelocity);
}

TEST_F(SlamObject, OperationsWithoutSupport) {
    Pose pose;
    std::shared_ptr<const ex::PointClouds> clouds;
    EXPECT_FALSE(slam->getPose(pose, 0.0));
    EXPECT_FALSE(slam->clearTofPlanes());
    EXPECT_FALSE(slam->getPointCloud(clouds));
    EXPECT_FALSE(slam->startSurfaceReconstruction());
    EXPECT_FALSE(slam->pause());
    EXPECT_FALSE(slam->resume());
    std::atomic<int> called{0};
    // -1 stands for "not registered"; valid ids start at 0.
    EXPECT_EQ(slam->registerPointMatchesCallback([&](std::shared_ptr<const PointMatches>) { ++called; }), -1);
    EXPECT_FALSE(slam->unregisterPointMatchesCallback(0));
    // Eight calls are refused above, but the message is expected four times: the other refusals
    // are silent, and callers learn of them through the return value.
    EXPECT_EQ(logs->count(spdlog::level::err, "Current device does not support this function!"), 4);

    // Once a back-end exists, what it lacks throws through the SLAM object.
    ASSERT_TRUE(slam->start());
    EXPECT_THROW(slam->startSurfaceReconstruction(), std::runtime_error);
    EXPECT_THROW(slam->getPointCloud(clouds), std::runtime_error);
    EXPECT_FALSE(slam->getLastVSlamPose(pose));  // the SLAM object's own answer, whatever the back-end
    EXPECT_EQ(called, 0);
}

TEST_F(SlamObject, TagsReachOnlyTheMixedBackEnd) {
    // Accepted before any back-end exists, so the object has to keep the tags and hand them over
    // when a Mixed back-end starts.
    EXPECT_TRUE(slam->addTags({{"36h11", 3, 0.1}, {"41h12", 4, 0.2}}));
    for (const Slam::Mode mode : {Slam::Edge, Slam::Mixed, Slam::EdgeFusionOnHost}) {
        ASSERT_TRUE(slam->start(mode));
    }
    const auto calls = scripted.script().takeCalls();
    // The three starts build back-ends 0, 1 and 2 in the order of the loop, so Mixed is number 1.
    // The second count, over all addTags calls, rules out that another back-end received tags too.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "1:addTags 2"), 1) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.find("addTags") != std::string::npos; }), 1);
}

TEST_F(SlamObject, OptionsAndDescription) {
    EXPECT_EQ(slam->descriptionOptions(), (std::array<bool, 8>{false, false, false, false, false, false, false, true}));
    slam->setSurfaceUseFisheyeTexturing(false);
    slam->setEnableOnlineLoopClosure(true);
    // Turning fisheye texturing off clears the last entry and turning loop closure on sets the
    // first. The six between them must not move.
    EXPECT_EQ(slam->descriptionOptions(), (std::array<bool, 8>{true, false, false, false, false, false, false, false}));
    EXPECT_EQ(slam->mode(), Slam::Edge);
    EXPECT_TRUE(logs->contains(spdlog::level::info, "virtual wq::Slam::Mode wq::SlamImpl::mode() const"));
}

TEST_F(SlamObject, StartModeOneRoutesPosesThroughTheVisionOnlyBackEnd) {
    setStartMode(1);
    auto script = std::make_shared<SlamScript>();
    auto visionOnly = std::make_shared<ScriptedSlamBackend>(driver, script, 7);
    // Attached to the device before start(), which then starts it. Its number 7 keeps its calls
    // apart from those of back-ends built by the factory, which count from 0.
    setVisionOnlyBackend(*driver->deviceImpl(), visionOnly);
    std::vector<double> got;
    const int id = slam->registerCallback([&](const Pose& p) { got.push_back(p.hostTimestamp); });
    EXPECT_EQ(id, 0);
    ASSERT_TRUE(slam->start(Slam::Mixed));
    EXPECT_EQ(script->takeCalls(), (std::vector<std::string>{"7:start"}));
    visionOnly->emitPose(poseOf({0, 0, 1}, 0.1, {1, 0, 0}, 4.0));
    backend().emitPose(poseOf({0, 0, 1}, 0.1, {1, 0, 0}, 5.0));  // the main back-end's: not routed
    EXPECT_EQ(got, (std::vector<double>{4.0}));

    // Getters ask the vision-only back-end, without pose reset.
    script->pose = [](double) -> std::optional<Pose> { return poseOf({0, 0, 1}, 0.4, {1, 2, 3}, 6.0); };
    // This pending reset must have no effect: the getter below returns the pose at (1, 2, 3), not
    // the identity.
    slam->poseReset();
    Pose pose;
    ASSERT_TRUE(slam->getPose(pose, 0.02));
    expectPose(pose, isometry(poseOf({0, 0, 1}, 0.4, {1, 2, 3})));
    EXPECT_FALSE(slam->getPoseAt(pose, 6.0));

    EXPECT_TRUE(slam->unregisterCallback(id));
    EXPECT_FALSE(slam->stop());
    // The order shows that both getters and the stop reached the vision-only back-end, including
    // the getPoseAt that found no pose.
    EXPECT_EQ(script->takeCalls(), (std::vector<std::string>{"7:getPose", "7:getPoseAt", "7:stop"}));
    // The object is released before the device's vision-only slot is emptied, so it never runs
    // against an empty one.
    slam.reset();
    setVisionOnlyBackend(*driver->deviceImpl(), nullptr);
}

class SlamObjectThreads : public SlamObject {};

TEST_F(SlamObjectThreads, PoseResetAndRegistrationsWhileTheBackEndDelivers) {
    ASSERT_TRUE(slam->start());
    std::atomic<int> delivered{0};
    // Guards against a torn origin. If a delivery read the reference pose while a reset was
    // writing it, the rotation could mix two matrices, and R · Rᵀ would no longer be the identity.
    std::atomic<bool> orthonormal{true};
    slam->registerCallback([&](const Pose& p) {
        const Eigen::Isometry3d m = isometry(p);
        if (!(m.linear() * m.linear().transpose()).isIdentity(1e-9)) orthonormal = false;
        ++delivered;
    });
    scripted.script().pose = [](double) -> std::optional<Pose> { return poseOf({1, 1, 0}, 0.3, {1, 2, 3}); };
    constexpr int kPoses = 2000;
    // The reference stays valid for the whole test because nothing below calls start(), which
    // could replace the back-end.
    ScriptedSlamBackend& b = backend();
    std::thread deliverer([&] {
        for (int i = 0; i < kPoses; ++i) {
            b.emitPose(poseOf({0, 1, 1}, 0.001 * i, {0.01 * i, 0, 0}, i));
            if (i % 10 == 0) b.emitLost();
        }
    });
    // This thread resets, reads, registers and unregisters while the other delivers. The ids are
    // its own and each is removed once, so both removals must succeed whatever the timing.
    for (int i = 0; i < 200; ++i) {
        slam->poseReset();
        Pose pose;
        EXPECT_TRUE(slam->getPose(pose, 0.0));
        const int lost = slam->registerLostCallback([] {});
        const int extra = slam->registerCallback([](const Pose&) {});
        EXPECT_TRUE(slam->unregisterLostCallback(lost));
        EXPECT_TRUE(slam->unregisterCallback(extra));
    }
    deliverer.join();
    // Read after the join, when no more poses can come. The counting callback was registered
    // before the thread began and is never removed, so changes to other registrations must not
    // cost it a single pose.
    EXPECT_EQ(delivered, kPoses);
    EXPECT_TRUE(orthonormal);
}

}  // namespace
}  // namespace wq::test
