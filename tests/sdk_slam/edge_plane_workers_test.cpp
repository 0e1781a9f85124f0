// The edge plane workers: depth images placed between buffered poses (the interpolation table,
// the rotation against Eigen's slerp), the depth frames the ToF worker accepts, the rings and
// their overwrite, the refused point records, rendered ToF frames and floor points through the
// plane manager; then their set-up and tear-down by SLAM modes 0 and 2 on the emulated devices,
// the device's 3-D points of a floor as one plane, and the confidence rule of the pose feed.
#include "sdk/slam/edge_plane_workers.h"

#include "sdk/slam/edge_fusion_on_host_impl.h"
#include "sdk/slam/edge_impl.h"
#include "sdk/slam/slam_impl.h"
#include "tests/planes/tof_planes_fixtures.h"
#include "tests/sdk/device_fixture.h"
#include "tests/support/hid_reports.h"
#include "tests/support/rotation_angle.h"
#include "tests/support/stereo_frames.h"
#include "tests/support/test_folder.h"
#include "tests/support/thread_names.h"
#include "transport/common/include/stereo.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>

namespace wq::test {
namespace edge_planes {

using Planes = CallbackMaps::Planes;

// Row by row, as wq::Pose keeps it.
std::array<double, 9> rowMajor(const Eigen::Matrix3d& R) {
    std::array<double, 9> out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[std::size_t(3 * r + c)] = R(r, c);
    return out;
}

Eigen::Matrix3d matrixOf(const std::array<double, 9>& a) {
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = a[std::size_t(3 * r + c)];
    return R;
}

Pose poseAt(double t, double x, double confidence, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
    Pose p;
    p.hostTimestamp = t;
    p.translation = {x, 2.0 * x, -x};
    p.rotation = rowMajor(R);
    p.confidence = confidence;
    return p;
}

boost::circular_buffer<Pose> ring(const std::vector<double>& times) {
    boost::circular_buffer<Pose> poses(EdgeImpl::TofPlaneManagerWorker::kPoseCapacity);
    for (std::size_t i = 0; i < times.size(); ++i) poses.push_back(poseAt(times[i], double(i), 0.5 + 0.1 * double(i)));
    return poses;
}

// Plane lists published on a registry, with a bounded wait for the next one.
struct PlanesSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Planes> lists;
    std::vector<std::string> threads;

    std::function<void(Planes)> slot() {
        return [this](Planes planes) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex);
            lists.push_back(std::move(planes));
            threads.emplace_back(name);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return lists.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return lists.size();
    }
};

// Floor points of a 1 m square at height h (world y up), identifiers from `first`.
FqSlam::Slam3dPoints floorPoints(double h, std::uint64_t first, int count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    FqSlam::Slam3dPoints points;
    for (int i = 0; i < count; ++i) {
        points.points.push_back({u(rng), h, u(rng)});
        points.ids.push_back(first + std::uint64_t(i));
    }
    return points;
}

// A rendered floor seen by the plane manager's default ToF camera, noise-free, as a float depth
// image of host time t, and the body pose of the camera in the y-up world.
struct FloorView {
    tof_planes_test::TofRenderer renderer{tof_planes_test::single(tof_planes_test::TofPrimitive::plane(
                                              Eigen::Vector3d::UnitZ(), 0.0)),
                                          tof_planes_test::default_tof_model(),
                                          tof_planes_test::TofNoise::none()};
    fq::Transform_<double> T = tof_planes_test::look_at({0, 0, 1.5}, {1.5, 0, 0});

    DepthImage image(double t, std::uint32_t frame = 0) const {
        const wq::test::TofFrame f = renderer.render(T, frame);
        DepthImage d;
        d.type = DepthImage::Type::Depth_32;
        d.width = std::uint64_t(f.width);
        d.height = std::uint64_t(f.height);
        auto bytes = std::shared_ptr<std::uint8_t>(new std::uint8_t[f.depth.size() * 4],
                                                   std::default_delete<std::uint8_t[]>());
        std::memcpy(bytes.get(), f.depth.data(), f.depth.size() * 4);
        d.data = bytes;
        d.dataSize = std::uint32_t(f.depth.size() * 4);
        d.hostTimestamp = t;
        d.edgeTimestampUs = std::int64_t(t * 1e6);
        return d;
    }
    Pose pose(double t) const {
        const w::PoseT body = tof_planes_test::detection_pose(T);
        Pose p;
        p.hostTimestamp = t;
        p.translation = {body.t.x(), body.t.y(), body.t.z()};
        p.rotation = rowMajor(body.R);
        p.confidence = 1.0;
        return p;
    }
};

TEST(EdgePlaneInterpolation, PlacesTheImageBetweenTheBracketingPoses) {
    struct Case {
        const char* name;
        std::vector<double> poses;
        double t;
        std::optional<double> a;  // the weight of the newer pose, empty when dropped
        std::size_t older = 0;    // index of the older pose of the pair
    };
    const Case cases[] = {
        {"inside a 0.008 s pair", {10.000, 10.008}, 10.005, 0.625, 0},
        {"at the older pose", {10.000, 10.008}, 10.000, 0.0, 0},
        {"at the newer pose", {10.000, 10.008}, 10.008, 1.0, 0},
        {"a 0.012 s gap", {10.000, 10.012}, 10.005, std::nullopt},
        {"a gap of exactly 0.01 s", {0.0, 0.01}, 0.005, std::nullopt},
        {"two poses at one time", {10.000, 10.000}, 10.000, std::nullopt},
        {"earlier than every pose", {10.000, 10.008}, 9.999, std::nullopt},
        {"later than the newest pose", {10.000, 10.008}, 10.009, std::nullopt},
        {"one pose", {10.000}, 10.000, std::nullopt},
        {"found walking back", {9.990, 9.998, 10.000, 10.008, 10.020}, 9.995, 0.625, 0},
        {"in a later pair", {9.990, 9.998, 10.000, 10.008, 10.020}, 10.005, 0.625, 2},
        {"in the newest gap", {9.990, 9.998, 10.000, 10.008, 10.020}, 10.010, std::nullopt},
        {"not a number", {10.000, 10.008}, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto poses = ring(c.poses);
        const std::optional<Pose> got = interpolatePoseAt(poses, c.t, 777);
        ASSERT_EQ(got.has_value(), c.a.has_value());
        if (!c.a) continue;
        const double a = *c.a;
        const Pose& p0 = poses[c.older];
        const Pose& p1 = poses[c.older + 1];
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got->translation[i], (1 - a) * p0.translation[i] + a * p1.translation[i], 1e-12);
        EXPECT_NEAR(got->confidence, (1 - a) * p0.confidence + a * p1.confidence, 1e-12);
        EXPECT_EQ(got->hostTimestamp, c.t);
        EXPECT_EQ(got->edgeTimestampUs, 777);
        EXPECT_EQ(got->linearVelocity, (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(got->angularVelocity, (std::array<double, 3>{0, 0, 0}));
    }
}

// The rotation at a between two rotations is Eigen's slerp of their quaternions, and the pose's
// quaternion is that of its rotation.
TEST(EdgePlaneInterpolation, RotationFollowsEigenSlerp) {
    const Eigen::Quaterniond q0(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()));
    const Eigen::Quaterniond q1(Eigen::AngleAxisd(-1.1, Eigen::Vector3d(-2, 0.5, 1).normalized()) * q0);
    boost::circular_buffer<Pose> poses(2);
    poses.push_back(poseAt(10.000, 0.0, 1.0, q0.toRotationMatrix()));
    poses.push_back(poseAt(10.008, 1.0, 1.0, q1.toRotationMatrix()));
    for (const double a : {0.0, 0.125, 0.5, 0.625, 0.9, 1.0}) {
        SCOPED_TRACE(a);
        const std::optional<Pose> got = interpolatePoseAt(poses, 10.000 + 0.008 * a, 0);
        ASSERT_TRUE(got);
        const Eigen::Matrix3d expected = q0.slerp(a, q1).toRotationMatrix();
        EXPECT_LT(angleBetween(matrixOf(got->rotation), expected), 1e-9);
        const Eigen::Quaterniond q(got->quaternion[3], got->quaternion[0], got->quaternion[1], got->quaternion[2]);
        EXPECT_NEAR(std::abs(q.dot(Eigen::Quaterniond(expected))), 1.0, 1e-9);
    }
}

TEST(EdgePlaneTofFrames, OnlyDepthOfTheRightByteCountBecomesAFloatFrame) {
    const std::uint16_t mm[6] = {0, 1, 1500, 2000, 65535, 250};
    auto bytes16 = std::shared_ptr<std::uint8_t>(new std::uint8_t[12], std::default_delete<std::uint8_t[]>());
    std::memcpy(bytes16.get(), mm, sizeof mm);
    auto bytes32 = std::shared_ptr<std::uint8_t>(new std::uint8_t[24](), std::default_delete<std::uint8_t[]>());
    auto image = [](DepthImage::Type type, std::uint64_t w, std::uint64_t h, std::shared_ptr<std::uint8_t> data,
                    std::uint32_t size) {
        DepthImage d;
        d.type = type;
        d.width = w;
        d.height = h;
        d.data = std::move(data);
        d.dataSize = size;
        d.hostTimestamp = 12.5;
        return d;
    };
    using T = DepthImage::Type;
    const std::uint64_t huge = std::uint64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    struct Case {
        const char* name;
        DepthImage image;
        bool accepted;
    };
    const Case cases[] = {
        {"float metres", image(T::Depth_32, 3, 2, bytes32, 24), true},
        {"millimetres", image(T::Depth_16, 3, 2, bytes16, 12), true},
        {"float, a byte short", image(T::Depth_32, 3, 2, bytes32, 23), false},
        {"float sized as 16-bit", image(T::Depth_32, 3, 2, bytes32, 12), false},
        {"millimetres sized as float", image(T::Depth_16, 3, 2, bytes32, 24), false},
        {"IR", image(T::IR, 3, 2, bytes16, 12), false},
        {"cloud", image(T::Cloud, 1, 2, bytes32, 24), false},
        {"width 0", image(T::Depth_32, 0, 2, bytes32, 0), false},
        {"no pixels", image(T::Depth_32, 3, 2, nullptr, 24), false},
        {"wider than 32 bits", image(T::Depth_32, huge, 1, bytes32, 24), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = tofFrameOf(c.image);
        ASSERT_EQ(frame != nullptr, c.accepted);
        if (!frame) continue;
        EXPECT_EQ(frame->width, 3);
        EXPECT_EQ(frame->height, 2);
        EXPECT_EQ(frame->timestamp, 12.5);
        EXPECT_EQ(frame->id, -1);
        if (c.image.type == T::Depth_32) {
            EXPECT_EQ(frame->data.get(), bytes32.get()) << "pixels shared";
        } else {
            ASSERT_NE(frame->data.get(), bytes16.get());
            float metres[6];
            std::memcpy(metres, frame->data.get(), sizeof metres);
            for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(metres[i], float(mm[i]) * 0.001f) << i;
        }
    }
}

class EdgePlaneWorkers : public ::testing::Test {
protected:
    std::unique_ptr<LogCapture> logs;
    CallbackMap<Planes> registry;
    PlanesSeen seen;

    void SetUp() override {
        log::getLogger()->set_level(spdlog::level::trace);
        logs = std::make_unique<LogCapture>(log::getLogger());
        registry.registerCallback(seen.slot());
    }
    void TearDown() override {
        logs.reset();
        log::getLogger()->set_level(spdlog::level::info);
    }
};

// Four floors at different heights queued before the worker runs: the ring keeps the last three
// and the worker takes them in arrival order, each adding its plane.
TEST_F(EdgePlaneWorkers, StereoRingKeepsTheLastThreeInArrivalOrder) {
    EdgeImpl::StereoPlaneManagerWorker worker(registry);
    for (std::uint64_t n = 1; n <= 4; ++n)
        worker.update3dPoints(std::make_shared<const FqSlam::Slam3dPoints>(floorPoints(0.5 * double(n), 1000 * n, 100, 3)));
    EXPECT_EQ(worker.queued(), 3u);
    worker.start();
    ASSERT_TRUE(seen.waitFor(3));
    worker.stop();
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.lists.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<Plane>& planes = *seen.lists[k];
        ASSERT_EQ(planes.size(), k + 1);
        EXPECT_NEAR(planes.back().distance, 0.5 * double(k + 2), 1e-5) << "the newest plane is the k-th kept floor";
        EXPECT_EQ(seen.threads[k], "wq_edge_plane_s");
    }
}

TEST_F(EdgePlaneWorkers, StereoRecordsWithUnequalListsAreRefused) {
    EdgeImpl::StereoPlaneManagerWorker worker(registry);
    for (const auto& [points, ids] : {std::pair{100, 99}, std::pair{99, 100}}) {
        FqSlam::Slam3dPoints record = floorPoints(0.9, 1, 100, 4);
        record.points.resize(std::size_t(points));
        record.ids.resize(std::size_t(ids));
        EXPECT_FALSE(worker.processPoints(record));
        EXPECT_EQ(logs->count(spdlog::level::warn, "stereo planes: " + std::to_string(points) + " points with " +
                                                       std::to_string(ids) + " identifiers dropped."),
                  1);
    }
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_TRUE(worker.processPoints(floorPoints(0.9, 1, 100, 4))) << "the identifiers were never taken";
}

TEST_F(EdgePlaneWorkers, FloorPointsPublishOneHorizontalPlaneAndRepeatsPublishNothing) {
    EdgeImpl::StereoPlaneManagerWorker worker(registry);
    const FqSlam::Slam3dPoints floor = floorPoints(0.9, 1, 100, 2);
    ASSERT_TRUE(worker.processPoints(floor));
    ASSERT_EQ(seen.size(), 1u);
    const std::vector<Plane>& planes = *seen.lists[0];
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].id, "0");
    EXPECT_NEAR(planes[0].distance, 0.9, 1e-5);
    const Eigen::Vector3d n(planes[0].normal[0], planes[0].normal[1], planes[0].normal[2]);
    EXPECT_LT(std::acos(std::min(1.0, std::abs(n.normalized().y()))), kDeg);
    EXPECT_FALSE(worker.processPoints(floor)) << "no new identifier";
    EXPECT_EQ(seen.size(), 1u);
}

// The sixth queued image logs 6/10, and from the eleventh on the ring holds ten.
TEST_F(EdgePlaneWorkers, TofQueueWarnsPastHalfAndOverwritesItsOldest) {
    EdgeImpl::TofPlaneManagerWorker worker(registry, {});
    const FloorView view;
    const auto image = std::make_shared<const DepthImage>(view.image(1.0));
    for (int k = 1; k <= 11; ++k) {
        worker.addDepthImage(image);
        if (k == 5) {
            EXPECT_EQ(logs->countPrefix("warning: plane detection ToF queue"), 0);
        }
    }
    EXPECT_EQ(worker.queued(), 10u);
    EXPECT_EQ(logs->count(spdlog::level::debug, "warning: plane detection ToF queue is 6/10."), 1);
    EXPECT_EQ(logs->count(spdlog::level::debug, "warning: plane detection ToF queue is 10/10."), 2);
    EXPECT_EQ(logs->countPrefix("warning: plane detection ToF queue"), 6);
    for (int k = 0; k < 120; ++k) worker.addPose(poseAt(double(k), 0.0, 1.0));
    EXPECT_EQ(worker.poseCount(), 100u);
}

// A rendered floor at 10.005 s between poses at 10.000 and 10.008 s is detected as the floor
// plane; across a 0.012 s gap nothing runs.
TEST_F(EdgePlaneWorkers, TofImagesPlacedAtTheirTimeFindTheFloor) {
    EdgeImpl::TofPlaneManagerWorker gapped(registry, {});
    const FloorView view;
    gapped.addPose(view.pose(10.000));
    gapped.addPose(view.pose(10.012));
    EXPECT_FALSE(gapped.processDepthImage(view.image(10.005)));
    EXPECT_EQ(seen.size(), 0u);

    EdgeImpl::TofPlaneManagerWorker worker(registry, {});
    worker.addPose(view.pose(10.000));
    worker.addPose(view.pose(10.008));
    std::srand(1);  // the detector's shuffles
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(worker.processDepthImage(view.image(10.005, k)));
    ASSERT_GE(seen.size(), 1u);
    const std::vector<Plane>& planes = *seen.lists.back();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].normal[1], 1.0);
    EXPECT_NEAR(planes[0].distance, 0.0, 0.02);
}

// The started worker drains its queue on its own thread and publishes there.
TEST_F(EdgePlaneWorkers, TofWorkerPublishesOnItsThread) {
    EdgeImpl::TofPlaneManagerWorker worker(registry, {});
    const FloorView view;
    worker.addPose(view.pose(20.000));
    worker.addPose(view.pose(20.004));
    worker.start();
    std::srand(1);
    for (std::uint32_t k = 0; k < 3; ++k) worker.addDepthImage(std::make_shared<const DepthImage>(view.image(20.002, k)));
    ASSERT_TRUE(seen.waitFor(1));
    worker.stop();
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.threads.front(), "wq_edge_plane_t");
}

// The ToF camera's calibration reaches the plane manager; one without any camera model leaves it
// its default intrinsics.
TEST_F(EdgePlaneWorkers, TofCalibrationWithoutModelKeepsTheDefault) {
    CalibrationEx noModel;
    CalibrationEx pdm;
    pdm.pdcm = {{224, 172, 190, 190, 112, 86, {0, 0, 0, 0, 0}}};
    EdgeImpl::TofPlaneManagerWorker calibrated(registry, {pdm});
    EXPECT_EQ(logs->count(spdlog::level::debug, "use pdm ToF calibration."), 1);
    EXPECT_EQ(logs->countPrefix("ToF planes: calibration not usable"), 0);
    EdgeImpl::TofPlaneManagerWorker worker(registry, {noModel});
    EXPECT_EQ(logs->countPrefix("ToF planes: calibration not usable"), 1);
    const FloorView view;
    worker.addPose(view.pose(1.000));
    worker.addPose(view.pose(1.004));
    std::srand(1);
    for (std::uint32_t k = 0; k < 3; ++k) worker.processDepthImage(view.image(1.002, k));
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen.lists.back()->size(), 1u);
}

// Each frame takes the model of its own resolution, wherever the list holds it: the 224 x 172 floor
// through a list whose first model is of twice that size is found as the default camera finds it.
// With no model of the frame's resolution, the frames are dropped with one warning.
TEST_F(EdgePlaneWorkers, TofFramesTakeTheModelOfTheirResolution) {
    const PolynomialDistortionCameraModel twice{448, 344, 380, 380, 224, 172, {0, 0, 0, 0, 0}};
    const PolynomialDistortionCameraModel own{224, 172, 190, 190, 112, 86, {0, 0, 0, 0, 0}};
    const FloorView view;
    CalibrationEx both;
    both.pdcm = {twice, own};
    EdgeImpl::TofPlaneManagerWorker worker(registry, {both});
    worker.addPose(view.pose(1.000));
    worker.addPose(view.pose(1.004));
    std::srand(1);
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(worker.processDepthImage(view.image(1.002, k)));
    ASSERT_GE(seen.size(), 1u);
    const std::vector<Plane>& planes = *seen.lists.back();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].normal[1], 1.0);
    EXPECT_NEAR(planes[0].distance, 0.0, 0.02);

    CalibrationEx larger;
    larger.pdcm = {twice};
    EdgeImpl::TofPlaneManagerWorker other(registry, {larger});
    other.addPose(view.pose(1.000));
    other.addPose(view.pose(1.004));
    const std::size_t published = seen.size();
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_FALSE(other.processDepthImage(view.image(1.002, k)));
    EXPECT_EQ(seen.size(), published);
    EXPECT_EQ(logs->count(spdlog::level::warn, "ToF planes: no calibration of 224x172, frames of that size dropped."), 1);
}

// A stereo frame of the device's default layout whose device-data block carries `points`.
std::vector<uint8_t> pointsFrame(uint32_t n, const FqSlam::Slam3dPoints& points) {
    frames::BlockSpec block;
    block.frameNumber = n;
    block.deviceTime = 1000 * n;
    block.pointCount = int32_t(points.points.size());
    for (std::size_t j = 0; j < points.points.size(); ++j) {
        const auto& p = points.points[j];
        block.points.push_back({float(p[0]), float(p[1]), float(p[2])});
        block.ids.push_back(uint32_t(points.ids[j]));
    }
    frames::FrameSpec spec;
    spec.bytes = 768000;
    spec.block = frames::stereoBlock(block);
    spec.blockOffset = 512000;
    return frames::stereoFrame(spec);
}

bool running(const std::string& thread) {
    const auto names = threadNames();
    return std::find(names.begin(), names.end(), thread) != names.end();
}

struct Mode {
    const char* name;
    std::function<std::unique_ptr<EdgeImpl>(std::shared_ptr<DeviceDriver>)> make;
};
const Mode kModes[] = {
    {"mode 0", [](std::shared_ptr<DeviceDriver> d) { return std::make_unique<EdgeImpl>(std::move(d)); }},
    {"mode 2", [](std::shared_ptr<DeviceDriver> d) -> std::unique_ptr<EdgeImpl> {
         return std::make_unique<EdgeFusionOnHostImpl>(std::move(d));
     }},
};

class EdgePlaneDevice : public DeviceFixture {
protected:
    // The fusion filter of mode 2 keeps its learnt IMU calibration in the working directory.
    InFolder inFolder;
    EmulatedUsbBus::DeviceId id = 0;
    int video = -1;
    std::shared_ptr<DeviceDriver> driver;
    std::unique_ptr<EdgeImpl> backend;
    PlanesSeen stereo;
    PlanesSeen tof;

    void SetUp() override {
        DeviceFixture::SetUp();
        video = capture.addDevice("Nembra vSLAM");
    }
    void TearDown() override {
        backend.reset();
        DeviceFixture::TearDown();
    }
    // Each device has its own serial: the time server aligns each device's clocks process-wide.
    void bringUpEdge(const Mode& mode, uint32_t extra = feature::tof) {
        DriverSpec spec;
        spec.serial = std::string("SN-PLANES-") + std::to_string(drivers.size()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
        spec.features = feature::edge | feature::stereo | extra;
        // Without a VSC channel the ToF stream exists but its start sends nothing: no transfer is
        // left in flight by the stream that the plane set-up starts and leaves running.
        spec.vsc = false;
        backend.reset();
        driver = bringUp(spec, &id);
        // A ToF camera of the default family (vendor 0x20), type 3.
        hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, 0x20, 0x03});
        backend = mode.make(driver);
    }
    void registerPlanes() {
        ASSERT_GE(backend->registerStereoPlanesCallback(stereo.slot()), 0);
        ASSERT_GE(backend->registerTofPlanesCallback(tof.slot()), 0);
    }
    // The device's mode reports that asked for UVC stream mode 4.
    std::size_t uvcMode4Requests() const {
        std::size_t n = 0;
        for (const Bytes& w : writesStartingWith(id, {0x02, 0x19, 0x95, 0x00, 0x04})) n += w.size() == 63;
        return n;
    }
};

// Both modes build the workers at start only for the plane registries that hold callbacks, run
// them on their named threads, and end those threads at stop; a later start builds new ones.
TEST_F(EdgePlaneDevice, StartSetsUpTheWorkersAndStopEndsThem) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ASSERT_NO_FATAL_FAILURE(bringUpEdge(mode));
        backend->start();
        EXPECT_EQ(backend->stereoPlaneWorker(), nullptr);
        EXPECT_EQ(backend->tofPlaneWorker(), nullptr);
        EXPECT_EQ(uvcMode4Requests(), 0u);
        backend->stop();

        ASSERT_NO_FATAL_FAILURE(registerPlanes());
        logs->clear();
        backend->start();
        ASSERT_NE(backend->stereoPlaneWorker(), nullptr);
        ASSERT_NE(backend->tofPlaneWorker(), nullptr);
        EXPECT_TRUE(running("wq_edge_plane_s"));
        EXPECT_TRUE(running("wq_edge_plane_t"));
        EXPECT_EQ(uvcMode4Requests(), 1u);
        EXPECT_EQ(logs->count(spdlog::level::debug, "Start the stereo edge planes detection."), 1);
        EXPECT_EQ(logs->count(spdlog::level::debug, "Start the tof planes detection based on edge pose."), 1);
        const auto* firstStereo = backend->stereoPlaneWorker();
        backend->stop();
        EXPECT_TRUE(threadEnded("wq_edge_plane_s"));
        EXPECT_TRUE(threadEnded("wq_edge_plane_t"));
        EXPECT_EQ(backend->stereoPlaneWorker(), firstStereo) << "kept until the next set-up";

        backend->start();
        EXPECT_TRUE(running("wq_edge_plane_s"));
        EXPECT_TRUE(running("wq_edge_plane_t"));
        backend->stop();
        EXPECT_TRUE(threadEnded("wq_edge_plane_s"));
        EXPECT_TRUE(threadEnded("wq_edge_plane_t"));
    }
}

// Plane callbacks registered on the device's SLAM object (mode 0) reach the back-end it builds at
// start, which sets up both workers; the SLAM object's stop ends them.
TEST_F(EdgePlaneDevice, SlamObjectCallbacksSetUpTheWorkers) {
    ASSERT_NO_FATAL_FAILURE(bringUpEdge(kModes[0]));
    backend.reset();
    const auto slam = std::dynamic_pointer_cast<SlamImpl>(driver->deviceImpl()->slam());
    ASSERT_TRUE(slam);
    ASSERT_EQ(slam->storedMode(), Slam::Edge);
    ASSERT_GE(slam->registerStereoPlanesCallback(stereo.slot()), 0);
    ASSERT_GE(slam->registerTofPlanesCallback(tof.slot()), 0);
    slam->start();
    EXPECT_TRUE(running("wq_edge_plane_s"));
    EXPECT_TRUE(running("wq_edge_plane_t"));
    EXPECT_TRUE(slam->clearStereoPlanes());
    EXPECT_TRUE(slam->clearTofPlanes());
    slam->stop();
    EXPECT_TRUE(threadEnded("wq_edge_plane_s"));
    EXPECT_TRUE(threadEnded("wq_edge_plane_t"));
}

// Mode 2 whose device refuses IMU fusion mode 4 stops the workers of the previous start.
TEST_F(EdgePlaneDevice, RefusedFusionModeFourStopsTheWorkers) {
    ASSERT_NO_FATAL_FAILURE(bringUpEdge(kModes[1]));
    ASSERT_NO_FATAL_FAILURE(registerPlanes());
    backend->start();
    ASSERT_TRUE(running("wq_edge_plane_s"));
    ASSERT_TRUE(running("wq_edge_plane_t"));
    hid.fail(id, {0xE4, 0x23}, HidFault::WriteFails);
    logs->clear();
    backend->start();
    EXPECT_EQ(logs->count(spdlog::level::warn, "Cannot enable 'edge vslam and imu' mode."), 1);
    EXPECT_TRUE(threadEnded("wq_edge_plane_s"));
    EXPECT_TRUE(threadEnded("wq_edge_plane_t"));
}

// The device's 3-D points of a floor 1.2 m below, sent with its stereo frames, come back as one
// plane whose normal is within 1° of the vertical, at its height.
TEST_F(EdgePlaneDevice, FloorPointsOfTheStereoFramesBecomeOnePlane) {
    ASSERT_NO_FATAL_FAILURE(bringUpEdge(kModes[0], 0));
    ASSERT_GE(backend->registerStereoPlanesCallback(stereo.slot()), 0);
    ASSERT_TRUE(backend->start());
    EXPECT_EQ(backend->tofPlaneWorker(), nullptr) << "no ToF camera";
    // Floor points jittered by 2 mm, in two frames with fresh identifiers.
    std::mt19937 rng(5);
    std::normal_distribution<double> jitter(0.0, 0.002);
    for (uint32_t n = 1; n <= 2; ++n) {
        FqSlam::Slam3dPoints floor = floorPoints(-1.2, 500 * n, 150, n);
        for (auto& p : floor.points) p[1] += jitter(rng);
        capture.pushFrame(video, pointsFrame(n, floor), 640, 800);
        ASSERT_TRUE(capture.waitFramesConsumed(video));
    }
    ASSERT_TRUE(stereo.waitFor(2));
    backend->stop();
    std::lock_guard lock(stereo.mutex);
    const std::vector<Plane>& planes = *stereo.lists.back();
    ASSERT_EQ(planes.size(), 1u);
    const Eigen::Vector3d n(planes[0].normal[0], planes[0].normal[1], planes[0].normal[2]);
    EXPECT_LT(std::acos(std::min(1.0, std::abs(n.normalized().y()))), kDeg);
    EXPECT_NEAR(std::abs(planes[0].distance), 1.2, 0.01);
    EXPECT_EQ(stereo.threads.back(), "wq_edge_plane_s");
}

// A clear asked for from a stereo planes callback, on the worker's own thread, is refused: that
// thread cannot stop itself. From the application's thread it goes through.
TEST_F(EdgePlaneDevice, ClearFromAPlanesCallbackIsRefused) {
    ASSERT_NO_FATAL_FAILURE(bringUpEdge(kModes[0], 0));
    std::mutex mutex;
    std::vector<bool> cleared;
    ASSERT_GE(backend->registerStereoPlanesCallback([&](Planes) {
        const bool result = backend->clearStereoPlanes();
        std::lock_guard lock(mutex);
        cleared.push_back(result);
    }),
              0);
    ASSERT_GE(backend->registerStereoPlanesCallback(stereo.slot()), 0);
    ASSERT_TRUE(backend->start());
    capture.pushFrame(video, pointsFrame(1, floorPoints(-1.2, 1, 150, 1)), 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(video));
    ASSERT_TRUE(stereo.waitFor(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(cleared, std::vector<bool>{false});
    }
    EXPECT_EQ(logs->count(spdlog::level::err, "Stereo planes cannot be cleared from a stereo planes callback."), 1);
    EXPECT_TRUE(running("wq_edge_plane_s"));
    EXPECT_TRUE(backend->clearStereoPlanes());
    EXPECT_TRUE(running("wq_edge_plane_s"));
    backend->stop();
}

// Poses of confidence 0.01 do not enter the ToF worker's buffer, 0.011 does; after clearTofPlanes
// each pose enters the new worker's buffer once.
TEST_F(EdgePlaneDevice, PoseFeedTakesConfidencesAboveOnePercent) {
    ASSERT_NO_FATAL_FAILURE(bringUpEdge(kModes[0]));
    ASSERT_NO_FATAL_FAILURE(registerPlanes());
    backend->start();
    auto& poses = backend->callbackMaps().poseCallbackMap;
    poses.sendSignal(poseAt(1.0, 0.0, 0.01));
    EXPECT_EQ(backend->tofPlaneWorker()->poseCount(), 0u);
    poses.sendSignal(poseAt(1.001, 0.0, 0.011));
    EXPECT_EQ(backend->tofPlaneWorker()->poseCount(), 1u);

    EXPECT_TRUE(backend->clearTofPlanes());
    EXPECT_TRUE(running("wq_edge_plane_t"));
    ASSERT_EQ(backend->tofPlaneWorker()->poseCount(), 0u) << "a new worker";
    poses.sendSignal(poseAt(1.002, 0.0, 0.5));
    poses.sendSignal(poseAt(1.003, 0.0, 0.5));
    EXPECT_EQ(backend->tofPlaneWorker()->poseCount(), 2u);
    EXPECT_TRUE(backend->clearStereoPlanes());
    EXPECT_TRUE(running("wq_edge_plane_s"));
    backend->stop();
    EXPECT_TRUE(threadEnded("wq_edge_plane_t"));
}

}  // namespace edge_planes
}  // namespace wq::test
