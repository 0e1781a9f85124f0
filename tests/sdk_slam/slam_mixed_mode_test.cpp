// The mixed back-end on the virtual device with the real library session: the option table, the
// settings every start writes, the inputs chosen at start, pose output with edge timestamps,
// point matches, tags and the operations that need a session.
#include "sdk/slam/slam_mixed_mode.h"

#include "sdk/slam/slam_host_only.h"
#include "sdk/slam/slam_inputs_loader.h"
#include "tests/sdk_slam/loader_fixture.h"

#include <wq/time_server.h>

#include <gtest/gtest.h>

#include <sstream>

namespace wq::test {
namespace {

class MixedMode : public VirtualDeviceFixture {
protected:
    // All ten switches are off, so sessions started from it run on keypoints and the IMU alone.
    // The numbers are the voxel size, the near and far depth limits and the decimation factor; the
    // last flag lets the accelerometer be used.
    std::unique_ptr<SlamMixedMode> plain() {
        return std::make_unique<SlamMixedMode>(driver, false, false, false, false, false, false, false, false, false,
                                               false, 0.1, -1.0, -1.0, 1, true);
    }
};

// The ten switches alternate between on and off, and the second back-end has the opposite pattern.
// Two neighbours swapped in the long constructor call would therefore show up, and each switch is
// seen in both states or at least against its opposite. The numbers differ from each other for the
// same reason.
TEST_F(MixedMode, OptionsReachTheirConfigurationFields) {
    // Each option set alone, with the values told apart.
    const SlamMixedMode a(driver, true, false, true, false, true, false, true, false, true, false, 0.25, 0.5, 7.5, 3,
                          false);
    const fq::SlamConfiguration& c = a.configuration();
    EXPECT_TRUE(c.loopClosure);
    EXPECT_FALSE(c.reconstruction);
    EXPECT_TRUE(c.planes);
    EXPECT_FALSE(c.instantReconstruction);
    EXPECT_TRUE(c.instantPlanes);
    EXPECT_FALSE(c.texturing);
    EXPECT_TRUE(c.multiResTexturing);
    EXPECT_FALSE(c.mobileObject);
    EXPECT_TRUE(c.fisheyes);
    EXPECT_FALSE(c.fisheyesTexturing);
    EXPECT_EQ(c.voxelSize, 0.25);
    EXPECT_EQ(c.surfaceNearDepthLimit, 0.5);
    EXPECT_EQ(c.surfaceFarDepthLimit, 7.5);
    EXPECT_EQ(c.pointCloudDecimationFactor, 3);
    EXPECT_FALSE(c.useAccel);
    // The complement of the first pattern: what was on is off and the reverse. It also turns on
    // the accelerometer flag that the first one left off.
    const SlamMixedMode b(driver, false, true, false, true, false, true, false, true, false, true, 0.1, -1, -1, 1, true);
    EXPECT_FALSE(b.configuration().loopClosure);
    EXPECT_TRUE(b.configuration().reconstruction);
    EXPECT_TRUE(b.configuration().instantReconstruction);
    EXPECT_TRUE(b.configuration().texturing);
    EXPECT_TRUE(b.configuration().mobileObject);
    EXPECT_TRUE(b.configuration().fisheyesTexturing);
    EXPECT_TRUE(b.configuration().useAccel);
    // Library defaults elsewhere, the fixed settings only from the first start on.
    EXPECT_TRUE(b.configuration().inertialSlam);
    EXPECT_EQ(b.configuration().hostDetector, 0);
    // Compared with a default configuration because start() overwrites this field with 2; the
    // constructor must leave it alone.
    EXPECT_EQ(b.configuration().hostDetectorParam1, fq::SlamConfiguration{}.hostDetectorParam1);

    // The host-only back-end takes the same list without the accelerometer flag. It differs from
    // the mixed one in its detector, 1 against 0, which is already set by the constructor.
    const SlamHostOnly host(driver, true, false, false, false, false, false, false, false, false, false, 0.2, -1, -1, 2);
    EXPECT_TRUE(host.configuration().loopClosure);
    EXPECT_EQ(host.configuration().voxelSize, 0.2);
    EXPECT_EQ(host.configuration().pointCloudDecimationFactor, 2);
    EXPECT_EQ(host.configuration().hostDetector, 1);
    EXPECT_TRUE(host.configuration().useFusionFilter);
    EXPECT_TRUE(host.configuration().inertialSlam);
}

TEST_F(MixedMode, StartWritesTheFixedSettingsAndFeedsKeypoints) {
    auto backend = plain();
    ASSERT_TRUE(backend->start());
    // A reference into the back-end, read after start(), so it shows the values that start()
    // wrote.
    const fq::SlamConfiguration& c = backend->configuration();
    EXPECT_TRUE(c.positionUpdatedWhenLost);
    EXPECT_TRUE(c.old13x13);
    EXPECT_EQ(c.hostDetectorParam1, 2);
    EXPECT_TRUE(c.searchFeaturesLoc);
    EXPECT_TRUE(c.searchFeaturesMap);
    EXPECT_TRUE(c.addLostKF);
    EXPECT_TRUE(c.lowSpeedTest);
    ASSERT_NE(backend->session(), nullptr);
    ASSERT_NE(backend->loader(), nullptr);
    // Keypoint mode with the IMU: the library bound both inputs; no colour without texturing.
    EXPECT_TRUE(static_cast<bool>(backend->loader()->fisheyesInput));
    // The session binds the inputs of the loader. A bound input here is the proof that the session
    // wants that kind of data.
    EXPECT_TRUE(static_cast<bool>(backend->loader()->imuInput));
    EXPECT_TRUE(backend->pause());
    EXPECT_TRUE(backend->resume());
    EXPECT_TRUE(backend->stop());
    // Stopping removes the session but not the loader. The loader's inputs are cleared, so items
    // that still arrive from the device are dropped and do not reach a session that no longer
    // exists.
    EXPECT_EQ(backend->session(), nullptr);
    EXPECT_NE(backend->loader(), nullptr);  // kept until the next start
    EXPECT_FALSE(static_cast<bool>(backend->loader()->fisheyesInput));
    // The return value tells whether there was a session to stop, so a second stop() answers
    // false.
    EXPECT_FALSE(backend->stop());  // no session any more
}

TEST_F(MixedMode, OperationsThatNeedASessionAnswerFalseWithoutOne) {
    auto backend = plain();
    // An empty map is enough for each call below, because the answer is false for want of a
    // session whatever the map holds.
    std::stringbuf map;
    Pose pose;
    EXPECT_FALSE(backend->pause());
    EXPECT_FALSE(backend->resume());
    EXPECT_FALSE(backend->getPose(pose, 0.0));
    EXPECT_FALSE(backend->getPoseAt(pose, 1.0));
    EXPECT_FALSE(backend->clearStereoPlanes());
    EXPECT_FALSE(backend->clearTofPlanes());
    EXPECT_FALSE(backend->saveMap(map, false));
    EXPECT_FALSE(backend->startCslam(map, {}));
    EXPECT_FALSE(backend->loadMapAndSwitchToCslam(map, {}, {}));
    EXPECT_FALSE(backend->saveMapAndSwitchToCslam(map, {}, {}));
    EXPECT_FALSE(backend->switchToCSlam({}, {}));
    EXPECT_FALSE(backend->startSurfaceReconstruction());
    EXPECT_FALSE(backend->stopSurfaceReconstruction());
    EXPECT_FALSE(backend->startPlaneDetection());
    EXPECT_FALSE(backend->stopPlaneDetection());
    // Tag updates need a running session, unlike the callbacks for planes and surfaces, which can
    // be registered before start().
    EXPECT_FALSE(backend->onTagUpdate([](const std::string&, const Transform&, const double&) {}));
    // A refused pose request must not write to its output, so a caller's previous pose survives
    // the failure.
    EXPECT_EQ(pose.hostTimestamp, Pose{}.hostTimestamp);  // untouched
}

TEST_F(MixedMode, ResetStopsThenStartsAndAFailedStartSaysSo) {
    auto backend = plain();
    // The result of reset() is that of the start. The failed stop is logged and does not prevent
    // the start or change the answer.
    EXPECT_TRUE(backend->reset());  // stop fails (never started), the start is made anyway
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Failed to stop SLAM before reset"));
    EXPECT_NE(backend->session(), nullptr);
    // An empty camera list takes the calibration away, which makes the next start fail.
    ASSERT_TRUE(device->setFisheyeCalibration({}, 0.0));
    logs->clear();
    // This time there is a session to stop, so the failure comes from the start half.
    EXPECT_FALSE(backend->reset());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Failed to start Mixed Mode SLAM"));
    // A session pointer that is not null is therefore no proof that SLAM is running; the result of
    // start() or reset() has to be checked.
    EXPECT_NE(backend->session(), nullptr);  // kept until the next start
}

TEST_F(MixedMode, TagsGoToTheNextStartAndAreRefusedOnceStarted) {
    auto backend = plain();
    // The tags are grouped by family and keep their order within it: 36h11 gets ids 4 and 2, and
    // the 41h12 tag between them goes to its own list.
    EXPECT_TRUE(backend->addTags({{"36h11", 4, 0.16}, {"41h12", 1, 0.1}, {"36h11", 2, 0.08}}));
    // A reference to the live table, so the later checks see what each call to addTags() did to
    // it.
    const auto& tags = backend->configuration().tags;
    ASSERT_EQ(tags.at("36h11").size(), 2u);
    EXPECT_EQ(tags.at("36h11")[0].id, 4);
    EXPECT_EQ(tags.at("36h11")[1].id, 2);
    EXPECT_EQ(tags.at("36h11")[1].size, 0.08);
    // The list is taken as a whole or not at all. The tag 9 of a known family comes first, yet it
    // is not added because the second tag's family is unknown.
    EXPECT_FALSE(backend->addTags({{"36h11", 9, 0.1}, {"25h9", 1, 0.1}}));
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Cannot add tags of the unknown family '25h9'"));
    EXPECT_EQ(tags.at("36h11").size(), 2u);
    // Checks that looking up the unknown family did not leave an empty entry for it in the table.
    EXPECT_EQ(tags.count("25h9"), 0u);
    ASSERT_TRUE(backend->start());
    // The family is known, so the refusal comes from the running session. New tags have to be
    // added before start().
    EXPECT_FALSE(backend->addTags({{"36h11", 5, 0.1}}));
    EXPECT_TRUE(logs->contains(spdlog::level::info, "Cannot add tags because SLAM is already started"));
    EXPECT_EQ(tags.at("36h11").size(), 2u);
    EXPECT_TRUE(backend->onTagUpdate([](const std::string&, const Transform&, const double&) {}));
    EXPECT_TRUE(backend->stop());
}

TEST_F(MixedMode, WithoutTofCalibrationTheSurfaceOutputIsNotConnected) {
    // Reconstruction is the second switch and the one turned on here. The virtual device offers no
    // ToF calibration, which costs the surface output but does not make the start fail.
    SlamMixedMode backend(driver, false, true, false, false, false, false, false, false, false, false, 0.1, -1, -1, 1,
                          true);
    ASSERT_TRUE(backend.start());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "No ToF calibration avaible, cannot do surface reconstruction."));
    EXPECT_TRUE(backend.stop());
}

// The point-matches output, fed as the session would feed it.
class PointMatchesBackend : public SlamMixedMode {
public:
    using SlamMixedMode::SlamMixedMode;
    using SlamMixedMode::onPointMatches;
};

// Builds one output with a single list of matches, numbered upwards from firstId: three pixels
// with firstId 100 get the ids 100, 101 and 102. Different starting ids let the test tell the
// outputs apart.
std::shared_ptr<fq::PointMatches> matches(std::initializer_list<std::pair<float, float>> pixels, std::uint32_t firstId) {
    auto m = std::make_shared<fq::PointMatches>();
    m->matches.emplace_back();
    std::uint32_t id = firstId;
    for (const auto& [x, y] : pixels) {
        fq::PointMatches::Triple t;
        t.p2d = {{x, y}};
        t.id = id++;
        m->matches.back().push_back(t);
    }
    return m;
}

TEST_F(MixedMode, PointMatchesOfOneFrameAccumulateAndEachReceiverKeepsItsCopy) {
    PointMatchesBackend backend(driver, false, false, false, false, false, false, false, false, false, false, 0.1, -1,
                                -1, 1, true);
    std::vector<CallbackMaps::PointMatchesPtr> got;
    backend.registerPointMatchesCallback([&](CallbackMaps::PointMatchesPtr m) { got.push_back(m); });
    // An empty output is sent first because the subscription is made on the first one. Without it
    // the frame pushed below would go unseen and the matches would have no images to join.
    backend.onPointMatches(matches({}, 0));  // subscribes to the fisheye frames
    // Drops whatever the empty output delivered, so that the counts below start from zero.
    got.clear();
    const FisheyeImages frame = imageSet(2, 640, 400, 6.5, 21);
    device->pushStereo(frame);
    // The matches are attached to the frame seen last, so the frame has to be pushed first. Of the
    // three pixels (10.7, 20.2) is kept as (10, 20); -1 lies below the 16-bit range and 70000
    // above its end at 65535.
    backend.onPointMatches(matches({{10.7f, 20.2f}, {-1.0f, 5.0f}, {70000.0f, 1.0f}}, 100));
    backend.onPointMatches(matches({{30.0f, 40.9f}}, 200));
    ASSERT_EQ(got.size(), 2u);
    // The record handed out first holds one list. The second output must go into a new copy, since
    // the receiver may still be reading this one.
    ASSERT_EQ(got[0]->matches.size(), 1u);
    ASSERT_EQ(got[1]->matches.size(), 2u);  // both outputs in one record
    EXPECT_EQ(got[1]->id, 21);
    EXPECT_EQ(got[1]->hostTimestamp, 6.5);
    // The frame's images are shared with the record and not copied.
    EXPECT_EQ(got[1]->images[1].data.get(), frame.images[1].data.get());
    // Pixels truncated to 16 bits; those outside 0..65535 dropped.
    ASSERT_EQ(got[1]->matches[0].size(), 1u);
    EXPECT_EQ(got[1]->matches[0][0].pixel, (std::array<std::uint16_t, 2>{10, 20}));
    // The remaining match still has its own id, 100, after its two neighbours were dropped.
    EXPECT_EQ(got[1]->matches[0][0].pointId, 100);
    EXPECT_EQ(got[1]->matches[1][0].pixel, (std::array<std::uint16_t, 2>{30, 40}));
    // The first receiver's record did not grow with the second output.
    EXPECT_EQ(got[0]->matches.size(), 1u);
    // A new frame starts a new record.
    device->pushStereo(imageSet(2, 640, 400, 6.6, 22));
    backend.onPointMatches(matches({{1.0f, 1.0f}}, 300));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2]->id, 22);
    // The lists of frame 21 are not carried over: the record for frame 22 has just the one list
    // that came after it.
    EXPECT_EQ(got[2]->matches.size(), 1u);
}

// A ToF camera that counts its subscriptions and offers a calibration, on a virtual device.
class FakeTof : public TofCamera, public CameraEx {
public:
    bool start() override { return true; }
    bool stop() override { return true; }
    // Counts the call and then registers for real, so the caller gets a working id that
    // unregisterCallback() can take back.
    int registerCallback(std::function<void(const DepthImage&)> callback) override {
        ++registrations;
        return callbacks.registerCallback(std::move(callback));
    }
    bool unregisterCallback(int id) override { return callbacks.unregisterCallback(id); }
    const std::vector<CalibrationEx>& calibrationEx() const override { return calibrations; }
    // The rest of the stream's interface: nothing here uses it.
    int registerColorDepthImageCallback(std::function<void(const DepthColorImage&)>) override { return -1; }
    bool unregisterColorDepthImageCallback(int) override { return false; }
    std::shared_ptr<PointCloud> depthImageToPointCloud(const DepthImage&) const override { return nullptr; }
    std::shared_ptr<PointCloud> formatPmdCloudToPointCloudStruct(const DepthImage&) const override { return nullptr; }
    bool setStreamMode(StreamMode) override { return false; }
    bool setDistanceMode(DistanceMode) override { return false; }
    Resolution getResolution() override { return QVGA; }
    Manufacturer getManufacturer() override { return Manufacturer{}; }
    bool setLibWorkMode(SonyTofLibMode) override { return false; }
    bool enableTofIr(bool) override { return false; }
    bool setMode(int) override { return false; }
    bool setSonyTofSetting(SonyTofLibMode, Resolution, Framerate) override { return false; }
    void setTofIrGamma(double) override {}
    void setFilterFile(std::string) override {}

    CallbackMap<const DepthImage&> callbacks;
    // Counts registrations since construction and does not go down when one ends. A test reads it
    // as the number of times a loader has subscribed, not as the number of current subscribers.
    int registrations = 0;
    // One 320x240 camera by default. It is open to change so that a test can offer a second
    // calibration.
    std::vector<CalibrationEx> calibrations = ucmCameras(320, 240, 1);
};

class DeviceWithTof : public DeviceImpl {
public:
    using DeviceImpl::DeviceImpl;
    std::shared_ptr<TofCamera> tofCamera() override { return tof; }
    // Made together with the device and kept public, so a test can read the counter and change the
    // calibrations of the very camera the back-end uses.
    std::shared_ptr<FakeTof> tof = std::make_shared<FakeTof>();
};

class MixedModeWithTof : public MixedMode {
protected:
    std::shared_ptr<DeviceDriver> tofDriver;
    // A plain pointer to the object owned through tofDriver, kept to reach the ToF camera; it is
    // valid as long as the driver holds the device.
    DeviceWithTof* tofDevice = nullptr;
    void SetUp() override {
        MixedMode::SetUp();
        tofDriver = std::make_shared<DeviceDriver>();
        // The device needs its driver at construction, so the driver is made first and is given
        // the device afterwards.
        auto device = std::make_shared<DeviceWithTof>(tofDriver, "tof-virtual");
        tofDevice = device.get();
        tofDriver->setDeviceImpl(device);
        drivers.push_back(tofDriver);
        // Fisheye calibration is needed even for the ToF tests, because keypoint mode cannot start
        // without it.
        ASSERT_TRUE(tofDevice->setFisheyeCalibration(ucmCameras(640, 400), 0.0));
    }
    std::unique_ptr<SlamMixedMode> backend(bool reconstruction = false) {
        return std::make_unique<SlamMixedMode>(tofDriver, false, reconstruction, false, false, false, false, false,
                                               false, false, false, 0.1, -1.0, -1.0, 1, true);
    }
};

TEST_F(MixedModeWithTof, TofInputOnlyForTofPlanesOrSurfacesAndAddedByALaterRegistration) {
    auto a = backend();
    ASSERT_TRUE(a->start());
    // The device has a ToF camera, but nothing asks for its data yet, so start() leaves it alone.
    EXPECT_EQ(tofDevice->tof->registrations, 0);
    // Registering a receiver on a running back-end adds the ToF input to the existing loader at
    // once, with no restart.
    a->registerPointCloudCallback([](CallbackMaps::PointCloudsPtr) {});
    EXPECT_EQ(tofDevice->tof->registrations, 1);
    a->registerTofPlanesCallback([](CallbackMaps::Planes) {});
    a->registerSurfaceCallback([](CallbackMaps::SurfacesPtr) {});
    EXPECT_EQ(tofDevice->tof->registrations, 1);  // one subscription per loader
    EXPECT_TRUE(a->stop());

    auto b = backend();
    // With no loader to extend, the registration is just remembered and the count stays at 1. The
    // start below finds the receiver and subscribes, which makes it 2.
    b->registerTofPlanesCallback([](CallbackMaps::Planes) {});  // before start: no loader yet
    EXPECT_EQ(tofDevice->tof->registrations, 1);
    ASSERT_TRUE(b->start());
    EXPECT_EQ(tofDevice->tof->registrations, 2);
    EXPECT_TRUE(b->stop());
}

TEST_F(MixedModeWithTof, SurfacesNeedTheTofCalibrationWhichConvertsAsTheListForm) {
    auto withCalibration = backend(true);
    ASSERT_TRUE(withCalibration->start());
    // Has to be checked before the second half of the test, which logs this very line on purpose.
    EXPECT_FALSE(logs->contains(spdlog::level::err, "No ToF calibration avaible, cannot do surface reconstruction."));
    const auto tof = withCalibration->loader()->tofCalibration();
    ASSERT_TRUE(tof);
    ASSERT_EQ(tof->calibrations.size(), 1u);
    EXPECT_EQ(tof->calibrations[0].type, 1);
    // The first value of the model is the image width, here the 320 of the ToF camera and not the
    // 640 of the fisheyes.
    EXPECT_EQ(tof->calibrations[0].values[0], 320);
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "use ucm ToF calibration."));
    EXPECT_TRUE(withCalibration->stop());

    // A second entry makes the calibration unusable, as exactly one ToF camera is expected. The
    // change is seen because the next back-end makes its own loader, which asks the camera again.
    tofDevice->tof->calibrations.push_back(tofDevice->tof->calibrations.front());
    auto twoCalibrations = backend(true);
    // As with a device that has no ToF camera, the start succeeds and the surface output alone is
    // given up. Two lines are logged: one for the refused calibration and one for its consequence.
    ASSERT_TRUE(twoCalibrations->start());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "ToF calibration not avaible for SLAM."));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "No ToF calibration avaible, cannot do surface reconstruction."));
    EXPECT_TRUE(twoCalibrations->stop());
}

}  // namespace
}  // namespace wq::test
