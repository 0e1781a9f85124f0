// SLAM on the device through the SLAM object's mode 0, against the emulated HID face and capture
// layer: the exact reports of start, stop and reset, pose reports as SDK poses, loss of tracking,
// the device's 3-D points, the prediction and time-offset settings, and the refusals.
#include "sdk/slam/edge_impl.h"

#include "sdk/slam/slam_impl.h"
#include "tests/sdk/device_fixture.h"
#include "tests/support/hid_reports.h"
#include "tests/support/stereo_frames.h"
#include "transport/common/include/stereo_block.h"
#include "transport/hid/include/hid.h"

#include <wq/time_server.h>

#include <gtest/gtest.h>

#include <mutex>

namespace wq::test {
namespace {

namespace rep = wq::test::reports;

// Pads a report with zeros to 63 bytes. The tests compare whole reports with EXPECT_EQ, so a
// literal without the padding would differ in length alone. An input longer than 63 bytes would be
// cut.
Bytes full(Bytes bytes) {
    bytes.resize(63, 0);
    return bytes;
}

// Differs from kModeImuOnly in byte 3 (1 here, 0 there) and byte 7. The stop and reset tests look
// at byte 3 to see that tracking goes off.
const Bytes kMode6Dof = full({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00});
const Bytes kSixDofStream = full({0x02, 0xA2, 0x33, 0x01, 0x00, 0x00});
// IMU fusion mode 1, no sync, offset and prediction 0 (firmware 1.3.3 and later), followed by
// the configuration that sets rotation output 0.
const Bytes kFusionMode1 = full({0x02, 0xE4, 0x23, 0x01});
const Bytes kModeImuOnly = full({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01});
const Bytes kImuStream = full({0x02, 0xBD, 0xDF, 0x01});

// Builds one pose report in the device's fixed-point units, where 16384 stands for 1.0. The
// default status 0 is not a lost state, so such a report counts as a pose and nothing else.
Bytes poseReport(uint32_t time, uint8_t confidence, uint8_t status = 0) {
    rep::PoseDefault fields;
    fields.time = time;
    fields.translation = {16384, -8192, 4096};  // 1, -0.5, 0.25 m
    fields.rotation = {0, -16384, 0, 16384, 0, 0, 0, 0, 16384};  // 90° about z
    fields.confidence = confidence;
    fields.status = status;
    return rep::poseDefault(fields);
}

// A two-image stereo frame with its device-data block (the channel's default mode), the block
// carrying `count` 3-D points.
std::vector<uint8_t> pointsFrame(uint32_t n, int count) {
    frames::BlockSpec block;
    block.frameNumber = n;
    block.deviceTime = 1000 * n;
    block.pointCount = count;
    // Point j lies at (0.5 j, -1, 2) with identifier j. These values are exact in float and
    // double, so the points can be compared without a tolerance.
    for (int j = 0; j < count; ++j) {
        block.points.push_back({0.5f * j, -1.0f, 2.0f});
        block.ids.push_back(static_cast<uint32_t>(j));
    }
    frames::FrameSpec spec;
    spec.bytes = 768000;
    spec.block = frames::stereoBlock(block);
    // 640 x 800 = 512000, so the block starts right behind that many bytes of the 768000-byte
    // frame.
    spec.blockOffset = 512000;
    return frames::stereoFrame(spec);
}

// What the SDK callbacks delivered. The callbacks write under the mutex, and the test bodies hold
// it while they read.
struct Received {
    std::mutex mutex;
    std::vector<Pose> poses;
    int lost = 0;
    std::vector<std::vector<std::array<double, 3>>> points;
};

class EdgeSlam : public DeviceFixture {
protected:
    EmulatedUsbBus::DeviceId id = 0;
    int video = -1;
    std::shared_ptr<DeviceDriver> driver;
    std::shared_ptr<SlamImpl> slam;
    Received got;

    void SetUp() override {
        DeviceFixture::SetUp();
        video = capture.addDevice("Nembra vSLAM");
    }
    void TearDown() override {
        // The callbacks capture the fixture and lock got.mutex. As got is declared after slam it
        // would be destroyed first, so the SLAM reference is dropped here, while got still exists.
        slam.reset();
        DeviceFixture::TearDown();
    }
    void bringUpEdge(DriverSpec spec = {}) {
        // Overwrites whatever features the caller's spec carries; the other fields, such as serial
        // and edge, are kept.
        spec.features = feature::edge | feature::stereo;
        driver = bringUp(spec, &id);
        slam = std::dynamic_pointer_cast<SlamImpl>(driver->deviceImpl()->slam());
        ASSERT_TRUE(slam);
        ASSERT_EQ(slam->storedMode(), Slam::Edge);
    }
    void registerAll() {
        slam->registerCallback([this](const Pose& p) {
            std::lock_guard lock(got.mutex);
            got.poses.push_back(p);
        });
        slam->registerLostCallback([this] {
            std::lock_guard lock(got.mutex);
            ++got.lost;
        });
    }
    // Returns once the injected reports have been read, so callers can check results without
    // sleeping. It needs a running HID reader, which is why some tests register a keeper callback.
    // A failed ASSERT leaves just this helper, hence the ASSERT_NO_FATAL_FAILURE around the calls.
    void feed(const std::vector<Bytes>& reports) {
        hid.inject(id, reports);
        ASSERT_TRUE(hid.waitReportsConsumed(id));
    }
    // Hands out the writes recorded since the last clear and then clears them, so that consecutive
    // calls split the traffic into the steps of a test.
    std::vector<Bytes> takeWrites() {
        std::vector<Bytes> w = hid.writes(id);
        hid.clearCalls(id);
        return w;
    }
};

TEST_F(EdgeSlam, StartSwitchesTrackingOnAfterTheHandlersAndStopInReverse) {
    bringUpEdge();
    // Keeps the HID reader reading after the SLAM's handlers are gone.
    const int keeper = driver->edge()->registerPoseCallback([](const std::shared_ptr<FqSlam::pose>&) {});
    registerAll();
    ASSERT_TRUE(slam->start());
    EXPECT_TRUE(slam->running());
    EXPECT_EQ(takeWrites(), (std::vector<Bytes>{kFusionMode1, kModeImuOnly, kImuStream, kMode6Dof, kSixDofStream}));
    // Handlers were in place before tracking went on: the first report is delivered.
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 100)}));
    {
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.poses.size(), 1u);
    }

    // stop() returns false here although it takes effect; running() and the writes below show that
    // it did.
    EXPECT_FALSE(slam->stop());
    EXPECT_FALSE(slam->running());
    const std::vector<Bytes> stopped = takeWrites();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(Bytes(stopped[0].begin(), stopped[0].begin() + 4), (Bytes{0x02, 0x19, 0x95, 0x00}))
        << "tracking off first";
    // Handlers are gone: reports reach nobody.
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(2000000, 100), poseReport(3000000, 100, 64)}));
    {
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.poses.size(), 1u);
        // The second report after the stop has status 64, a lost state, so a lost handler left
        // behind would show up here.
        EXPECT_EQ(got.lost, 0);
    }
    EXPECT_TRUE(driver->edge()->unregisterPoseCallback(keeper));
}

TEST_F(EdgeSlam, PoseReportsBecomeSdkPoses) {
    bringUpEdge();
    registerAll();
    ASSERT_TRUE(slam->start());
    // Nothing in this test moves the clock, so one reading serves as the reception time of the
    // three reports.
    const std::int64_t receivedUs = clock.now_us();
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 100), poseReport(1010000, 0), poseReport(1020000, 255)}));
    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.poses.size(), 3u);
    // The raw confidence is divided by 100 and not limited to 1: 255 becomes 2.55.
    const double confidences[] = {1.0, 0.0, 2.55};
    // The same samples on a fresh pair of the time server give the alignment it makes.
    const auto server = getTimeServer();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Pose& p = got.poses[i];
        const std::int64_t deviceUs = 1000000 + 10000 * static_cast<std::int64_t>(i);
        EXPECT_EQ(p.edgeTimestampUs, deviceUs);
        // The alignment builds on earlier samples, so the reference pair must see the same device
        // times in the same order, starting with i = 0. The factor turns microseconds into
        // seconds.
        EXPECT_EQ(p.hostTimestamp,
                  static_cast<double>(server->newSensorData("reference-sn", "edge", deviceUs, receivedUs, 4294967295)) *
                      1e-6);
        EXPECT_EQ(p.confidence, confidences[i]);
        EXPECT_EQ(p.translation, (std::array<double, 3>{1.0, -0.5, 0.25}));
        EXPECT_EQ(p.rotation, (std::array<double, 9>{0, -1, 0, 1, 0, 0, 0, 0, 1}));
        // A turn of 90° about z has the quaternion (0, 0, sin 45°, cos 45°), with the scalar part
        // last.
        EXPECT_NEAR(p.quaternion[2], std::sqrt(0.5), 1e-12);
        EXPECT_NEAR(p.quaternion[3], std::sqrt(0.5), 1e-12);
    }
}

TEST_F(EdgeSlam, LostStatesReachTheLostCallbacksAndStayPoses) {
    bringUpEdge();
    registerAll();
    ASSERT_TRUE(slam->start());
    std::vector<Bytes> reports;
    uint32_t t = 1000000;
    for (const uint8_t status : {63, 64, 70, 79, 96}) reports.push_back(poseReport(t += 1000, 50, status));
    ASSERT_NO_FATAL_FAILURE(feed(reports));
    std::lock_guard lock(got.mutex);
    // The expected three are 64, 70 and 79; 63 and 96 lie outside the lost range. The test checks
    // the total, not which report caused which call.
    EXPECT_EQ(got.lost, 3);
    EXPECT_EQ(got.poses.size(), 5u);
}

TEST_F(EdgeSlam, PointsAreForwardedOnlyWhenAskedForAtStart) {
    bringUpEdge();
    const auto slamEx = std::static_pointer_cast<SlamEx>(slam);
    const auto record = [this](std::shared_ptr<const std::vector<std::array<double, 3>>> points) {
        std::lock_guard lock(got.mutex);
        got.points.push_back(*points);
    };
    // The points registry is still empty at this start, so the callback registered next has no
    // effect until the following start.
    ASSERT_TRUE(slam->start());
    ASSERT_GE(slamEx->registerLocal3dPointsCallback(record), 0);
    capture.pushFrame(video, pointsFrame(1, 3), 640, 800);
    ASSERT_FALSE(capture.waitFramesConsumed(video, std::chrono::milliseconds(50)))
        << "no stereo callback: the frame thread does not read";

    ASSERT_TRUE(slam->start());  // now the registry has a callback
    // Frame 1 was left unread, so it is consumed now and gives the first list, with three points.
    ASSERT_TRUE(capture.waitFramesConsumed(video));
    capture.pushFrame(video, pointsFrame(2, 0), 640, 800);  // no points: nothing
    ASSERT_TRUE(capture.waitFramesConsumed(video));
    capture.pushFrame(video, pointsFrame(3, 2), 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(video));
    std::lock_guard lock(got.mutex);
    // Three frames but two lists: the frame without points causes no call.
    ASSERT_EQ(got.points.size(), 2u);
    EXPECT_EQ(got.points[0].size(), 3u);
    EXPECT_EQ(got.points[1], (std::vector<std::array<double, 3>>{{0.0, -1.0, 2.0}, {0.5, -1.0, 2.0}}));
}

TEST_F(EdgeSlam, ResetRegistersAnewAndAnswersTheDeviceReset) {
    bringUpEdge();
    registerAll();
    ASSERT_TRUE(slam->start());
    takeWrites();
    EXPECT_TRUE(slam->reset());
    const std::vector<Bytes> w = takeWrites();
    // The tail below steps back eight entries from the end, which needs at least that many writes.
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(Bytes(w[0].begin(), w[0].begin() + 4), (Bytes{0x02, 0x19, 0x95, 0x00}));
    // The five writes of a normal start, then the device reset, then 6-DoF mode and its stream
    // once more. Writes between the first one and this tail are not pinned down.
    const std::vector<Bytes> tail(w.end() - 8, w.end());
    EXPECT_EQ(tail, (std::vector<Bytes>{kFusionMode1, kModeImuOnly, kImuStream, kMode6Dof, kSixDofStream,
                                        report({0x02, 0x1A, 0x96, 0x01}), kMode6Dof, kSixDofStream}));
    ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 10), poseReport(1001000, 10, 64)}));
    {
        std::lock_guard lock(got.mutex);
        // The lost report is also a pose, so two reports give two poses; a handler registered
        // twice would give four.
        EXPECT_EQ(got.poses.size(), 2u) << "one pose handler after the reset";
        EXPECT_EQ(got.lost, 1);
    }
    hid.fail(id, {0x1A, 0x96}, HidFault::WriteFails);
    EXPECT_FALSE(slam->reset());
    EXPECT_FALSE(slam->running());
}

TEST_F(EdgeSlam, PredictionAndTimeOffsetInMilliseconds) {
    bringUpEdge();
    ASSERT_TRUE(slam->start());
    // The back-end is built at start, so it is fetched after it.
    auto* edge = dynamic_cast<EdgeImpl*>(slam->backend());
    ASSERT_NE(edge, nullptr);
    takeWrites();
    EXPECT_TRUE(edge->setPrediction(0.025f));
    EXPECT_TRUE(edge->setFishEyeTimestampOffset(0.0123f));
    EXPECT_TRUE(edge->setPrediction(10.0f));
    // Each setting re-sends the fusion configuration (and re-applies rotation output 0).
    std::vector<Bytes> fusion;
    for (const Bytes& w : takeWrites()) {
        if (w[1] == 0xE4) fusion.push_back(w);
    }
    // Bytes 5-6 hold the offset and 7-8 the prediction, low byte first, in tenths of a
    // millisecond. 0.025 s gives 250 (FA 00). 0.0123f gives 122 (7A 00), cut rather than rounded
    // to 123. 10 s would be 100000 and is held at 65535 (FF FF) instead of wrapping. Each write
    // repeats the setting made before it.
    EXPECT_EQ(fusion, (std::vector<Bytes>{report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x00, 0x00, 0xFA, 0x00}),
                                          report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x7A, 0x00, 0xFA, 0x00}),
                                          report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x7A, 0x00, 0xFF, 0xFF})}));
}

TEST_F(EdgeSlam, RefusedEdgeModeRegistersNothing) {
    struct Case {
        const char* name;
        bool edgeChannel;
    };
    for (const Case c : {Case{"no edge channel", false}, Case{"fusion mode refused", true}}) {
        SCOPED_TRACE(c.name);
        DriverSpec spec;
        spec.serial = std::string("SN-") + (c.edgeChannel ? "REFUSE" : "NOEDGE");
        spec.edge = c.edgeChannel;
        bringUpEdge(spec);
        // The fault is set after the bring-up, so it hits the fusion-mode request of start().
        if (c.edgeChannel) hid.fail(id, {0xE4, 0x23}, HidFault::WriteFails);
        // Keeps the HID reader reading, so that a report would reach a handler if one were left.
        const int keeper = driver->hid()->registerPoseCallback([](const std::shared_ptr<FqSlam::pose>&) {});
        logs->clear();
        registerAll();
        EXPECT_FALSE(slam->start());
        EXPECT_FALSE(slam->running());
        EXPECT_EQ(logs->count(spdlog::level::err, "Cannot enable edge mode."), 1);
        const std::vector<Bytes> w = takeWrites();
        EXPECT_LE(w.size(), 1u) << "at most the refused fusion-mode request";
        ASSERT_NO_FATAL_FAILURE(feed({poseReport(1000000, 100)}));
        {
            std::lock_guard lock(got.mutex);
            EXPECT_TRUE(got.poses.empty());
        }
        // The keeper sits on the HID channel because the first case has no edge channel to
        // register on.
        EXPECT_TRUE(driver->hid()->unregisterPoseCallback(keeper));
        slam.reset();
    }
}

}  // namespace
}  // namespace wq::test
