// The external pose stream against Eigen: samples of random heading and position E_k with SLAM
// poses P_k = T⁻¹·E_k·M for known rigid transforms T, so that the runtime alignment is T; the
// fixed alignment's capture, resets, the device-stop pose, the scale queues, the Euler angles
// against Eigen's, the log file, and the stream reached through a device from getDevices.
#include "sdk/streams/external_stream_impl.h"

#include "tests/sdk_accessories/accessory_fixture.h"
#include "tests/support/external_pose_reference.h"
#include "tests/support/scripted_slam_backend.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;

double distance(const Pose& pose, const Iso& expected) {
    return (isoOf(pose).matrix() - expected.matrix()).cwiseAbs().maxCoeff();
}

class Samples {
public:
    explicit Samples(unsigned seed) : m_random(seed) {}
    // A sample of random heading and a position with every coordinate at least 1 m from zero.
    ExternalData next(std::uint8_t status = 4) {
        ExternalData d;
        d.status = status;
        const auto coordinate = [&] { return float(m_sign(m_random) < 0.5 ? -1 : 1) * float(m_magnitude(m_random)); };
        d.x = coordinate();
        d.y = coordinate();
        d.z = coordinate();
        d.yaw = float(m_heading(m_random));
        d.pitch = 0.25f;
        d.roll = -0.125f;
        return d;
    }
    Iso rigid() {
        Eigen::Quaterniond q(m_unit(m_random), m_unit(m_random), m_unit(m_random), m_unit(m_random));
        Iso t = Iso::Identity();
        t.linear() = q.normalized().toRotationMatrix();
        t.translation() = Eigen::Vector3d(m_unit(m_random), m_unit(m_random), m_unit(m_random)) * 5.0;
        return t;
    }

private:
    std::mt19937 m_random;
    std::uniform_real_distribution<double> m_sign{0, 1}, m_magnitude{1, 20}, m_heading{0, 6.28}, m_unit{-1, 1};
};

// What the callbacks of one stream received.
struct Outputs {
    std::vector<Pose> poses, runtime, fixed, scaled;
    std::vector<ExternalData> raw;
    explicit Outputs(ExternalStream& stream) {
        stream.registerCallback([this](const Pose& p) { poses.push_back(p); });
        stream.registerRuntimePoseCallback([this](const Pose& p) { runtime.push_back(p); });
        stream.registerFixedPoseCallback([this](const Pose& p) { fixed.push_back(p); });
        stream.registerScaledPoseCallback([this](const Pose& p) { scaled.push_back(p); });
        stream.registerRawCallback([this](const ExternalData& d) { raw.push_back(d); });
    }
    std::size_t deliveries() const { return poses.size() + runtime.size() + fixed.size() + scaled.size() + raw.size(); }
};

class ExternalStreamTest : public ::testing::Test {
protected:
    ExternalStreamImpl stream{nullptr};
    Outputs out{stream};
    Samples samples{11};
    double t = 100.0;

    // Pushes `d` with the SLAM pose T⁻¹·E·M.
    void push(ExternalData d, const Iso& T, double confidence = 1.0) {
        Pose pose = poseOf(T.inverse() * externalOf(d) * mount(), t, confidence);
        t += 0.1;
        stream.pushExternalData(d, pose);
    }
    // Pushes a sample that aligns nothing with the SLAM pose Q.
    void pushUnaligned(const Iso& Q) {
        ExternalData d = samples.next(0);
        Pose pose = poseOf(Q, t, 1.0);
        t += 0.1;
        stream.pushExternalData(d, pose);
    }
};

TEST_F(ExternalStreamTest, TheRuntimeAlignmentIsTheRigidTransformBetweenTheWorlds) {
    const Iso T = samples.rigid();
    for (int k = 0; k < 10; ++k) {
        const ExternalData d = samples.next();
        push(d, T);
        ASSERT_EQ(out.runtime.size(), std::size_t(k + 1));
        EXPECT_LT(distance(out.runtime.back(), externalOf(d)), 1e-9);  // a good sample's own transform
        EXPECT_EQ(out.runtime.back().hostTimestamp, t - 0.1);
        EXPECT_EQ(out.runtime.back().confidence, 1.0);
    }
    const Iso Q = samples.rigid();
    pushUnaligned(Q);
    EXPECT_LT(distance(out.runtime.back(), T * Q * mount().inverse()), 1e-9);
    const auto& q = out.runtime.back().quaternion;
    const Eigen::Quaterniond expected(isoOf(out.runtime.back()).linear());
    EXPECT_NEAR(std::fabs(q[0] * expected.x() + q[1] * expected.y() + q[2] * expected.z() + q[3] * expected.w()), 1.0,
                1e-12);
}

// Before any good sample with a finite time nothing is delivered; the status bits and the time
// decide whether a sample moves the alignment.
TEST_F(ExternalStreamTest, OnlyGoodSamplesWithAFiniteTimeAlign) {
    const Iso T1 = samples.rigid(), T2 = samples.rigid();
    for (std::uint8_t status : {0, 1, 2, 5, 8, 0x0B, 0xFF}) push(samples.next(status), T1);
    ExternalData timeless = samples.next();
    Pose infinite = poseOf(T1.inverse() * externalOf(timeless) * mount(), INFINITY, 1.0);
    stream.pushExternalData(timeless, infinite);
    Pose nan = poseOf(Iso::Identity(), NAN, 1.0);
    stream.pushExternalData(timeless, nan);
    EXPECT_EQ(out.deliveries(), 0u);

    struct Case {
        std::uint8_t status;
        bool good;
    };
    for (const Case c : {Case{4, true}, Case{0x14, true}, Case{0xF4, true}, Case{0x80, true}, Case{0, false},
                         Case{1, false}, Case{5, false}, Case{8, false}, Case{0x16, false}}) {
        SCOPED_TRACE(int(c.status));
        push(samples.next(), T1);
        push(samples.next(c.status), T2);
        const Iso Q = samples.rigid();
        pushUnaligned(Q);
        EXPECT_LT(distance(out.runtime.back(), (c.good ? T2 : T1) * Q * mount().inverse()), 1e-9);
    }
    ExternalData late = samples.next();
    Pose lateInfinite = poseOf(T2.inverse() * externalOf(late) * mount(), INFINITY, 1.0);
    push(samples.next(), T1);
    stream.pushExternalData(late, lateInfinite);  // delivered with the earlier alignment
    EXPECT_LT(distance(out.runtime.back(), T1 * isoOf(lateInfinite) * mount().inverse()), 1e-9);
}

// The fixed alignment follows the runtime one until the 25th good sample of positive confidence,
// then stays; samples of confidence 0 count but never capture it.
TEST_F(ExternalStreamTest, TheFixedAlignmentFreezesAtThe25thGoodSample) {
    const Iso T1 = samples.rigid(), T3 = samples.rigid();
    for (int k = 0; k < 30; ++k) {
        push(samples.next(), T1, 0.0);
        EXPECT_LT(distance(out.fixed.back(), isoOf(out.runtime.back())), 1e-9);
    }
    // The count passed 24 long ago: the first sample of positive confidence captures.
    ExternalData captured = samples.next();
    Iso Tcapture = samples.rigid();
    push(captured, Tcapture);
    for (int k = 0; k < 5; ++k) {
        const ExternalData d = samples.next();
        push(d, T3);
        const Iso P = T3.inverse() * externalOf(d) * mount();
        EXPECT_LT(distance(out.runtime.back(), externalOf(d)), 1e-9);
        EXPECT_LT(distance(out.fixed.back(), Tcapture * P * mount().inverse()), 1e-9);
    }
}

TEST_F(ExternalStreamTest, CaptureAtExactlyThe25thGoodSample) {
    const Iso T1 = samples.rigid(), T2 = samples.rigid(), T3 = samples.rigid();
    for (int k = 0; k < 24; ++k) push(samples.next(), T1);
    push(samples.next(), T2);  // the 25th
    const ExternalData d = samples.next();
    push(d, T3);
    EXPECT_LT(distance(out.fixed.back(), T2 * T3.inverse() * externalOf(d)), 1e-9);
}

TEST_F(ExternalStreamTest, AResetReAnchorsBothAlignmentsOnTheLastPose) {
    const Iso T1 = samples.rigid(), T2 = samples.rigid();
    for (int k = 0; k < 30; ++k) push(samples.next(), T1);
    const Iso L = samples.rigid();
    stream.resumeLastPose(poseOf(L, 3.0, 0.5));
    stream.setResetStatus(true);
    push(samples.next(), T2);
    EXPECT_LT(distance(out.runtime.back(), L), 1e-9);
    EXPECT_LT(distance(out.fixed.back(), L), 1e-9);
    // Once: the next sample aligns as usual again, and the fixed alignment stays re-anchored.
    const ExternalData d = samples.next();
    push(d, T2);
    EXPECT_LT(distance(out.runtime.back(), externalOf(d)), 1e-9);
    EXPECT_GT(distance(out.fixed.back(), externalOf(d)), 1e-3);
}

TEST_F(ExternalStreamTest, WhileTheDeviceIsStoppedOnlyADefaultPoseGoesOut) {
    const Iso T = samples.rigid();
    push(samples.next(), T);
    stream.setDeviceStopStatus(true);
    const std::size_t before = out.deliveries();
    push(samples.next(), T);
    ASSERT_EQ(out.deliveries(), before + 1);
    const Pose& stopped = out.runtime.back();
    EXPECT_EQ(stopped.rotation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(stopped.translation, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(stopped.hostTimestamp, INFINITY);
    EXPECT_EQ(stopped.confidence, 0.0);
    stream.setDeviceStopStatus(false);
    const ExternalData d = samples.next();
    push(d, T);
    EXPECT_LT(distance(out.runtime.back(), externalOf(d)), 1e-9);
}

// The pose registry gets the SLAM pose itself, the raw registry the sample with the pose's time
// (also written into the caller's sample); the registries hand out and take back identifiers.
TEST_F(ExternalStreamTest, RegistriesAndTheirPayloads) {
    const Iso T = samples.rigid();
    ExternalData d = samples.next();
    d.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
    Pose pose = poseOf(T.inverse() * externalOf(d) * mount(), 42.5, 0.75);
    pose.edgeTimestampUs = 99;
    stream.pushExternalData(d, pose);
    EXPECT_EQ(d.hostTimestamp, 42.5);
    ASSERT_EQ(out.poses.size(), 1u);
    EXPECT_EQ(out.poses[0].edgeTimestampUs, 99);
    EXPECT_EQ(out.poses[0].translation, pose.translation);
    ASSERT_EQ(out.raw.size(), 1u);
    EXPECT_EQ(out.raw[0].hostTimestamp, 42.5);
    EXPECT_EQ(out.raw[0].reserved, d.reserved);
    EXPECT_EQ(out.fixed[0].confidence, 0.75);

    ExternalStreamImpl other(nullptr);
    EXPECT_EQ(other.registerRawCallback([](const ExternalData&) {}), 0);
    EXPECT_EQ(other.registerRawCallback([](const ExternalData&) {}), 1);
    EXPECT_TRUE(other.unregisterRawCallback(0));
    EXPECT_FALSE(other.unregisterRawCallback(0));
    EXPECT_FALSE(other.unregisterScaledPoseCallback(0));
    EXPECT_FALSE(other.unregisterFixedPoseCallback(3));
    EXPECT_TRUE(other.start() && other.stop());
    Pose untouched = poseOf(T, 1.0, 1.0);
    EXPECT_TRUE(other.getPose(untouched));
    EXPECT_EQ(untouched.hostTimestamp, 1.0);
}

TEST_F(ExternalStreamTest, SetTransformReplacesTheMountAndItsInverse) {
    const Iso T = samples.rigid(), mountB = samples.rigid();
    Transform B;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) B.rotation[3 * r + c] = mountB.linear()(r, c);
        B.translation[r] = mountB.translation()[r];
    }
    testing::internal::CaptureStdout();
    stream.setTransform(B);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::ostringstream expected;
    expected << "set transform to m_matrixRTKToFq, " << B.translation[0] << ", " << B.translation[1] << ", "
             << rotationToEuler_1(B.rotation)[1] << "\n";
    EXPECT_EQ(printed, expected.str());

    ExternalData d = samples.next();
    Pose pose = poseOf(T.inverse() * externalOf(d) * mountB, t, 1.0);
    stream.pushExternalData(d, pose);
    EXPECT_LT(distance(out.runtime.back(), externalOf(d)), 1e-9);
    const Iso Q = samples.rigid();
    pushUnaligned(Q);
    EXPECT_LT(distance(out.runtime.back(), T * Q * mountB.inverse()), 1e-9);
}

// After the capture the fixed pose of a sample is its true transform G; samples placed at s·G
// give the ratio s on every axis. With queue length 3, the three newest pairs count.
TEST_F(ExternalStreamTest, ScaleFactorsFollowTheQueuedPairs) {
    const Iso T = samples.rigid();
    for (int k = 0; k < 25; ++k) push(samples.next(), T);  // captures T, pairs of ratio 1
    stream.SetScaleArrayRange(3);
    LogCapture logs{log::getLogger()};
    stream.SetScaleArrayRange(0);
    EXPECT_TRUE(logs.contains(Level::warn, "External scale queue length 0 refused: it must be at least 1"));

    std::vector<std::array<double, 3>> kept;  // ratios per pair pushed with positive confidence
    const auto pushScaled = [&](double s, double confidence) {
        const ExternalData truth = samples.next();
        ExternalData d = truth;
        d.x = float(s * truth.x);
        d.y = float(s * truth.y);
        d.z = float(s * truth.z);
        // The SLAM pose of the true transform: the fixed pose is G.
        Pose pose = poseOf(T.inverse() * externalOf(truth) * mount(), t, confidence);
        t += 0.1;
        stream.pushExternalData(d, pose);
        if (confidence > 0) {
            kept.push_back({std::fabs(d.x / double(truth.x)), std::fabs(d.y / double(truth.y)),
                            std::fabs(d.z / double(truth.z))});
        }
    };
    const auto expectScale = [&](const std::array<double, 3>& scale) {
        const Pose& runtime = out.runtime.back();
        const Pose& scaled = out.scaled.back();
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(scaled.translation[a], scale[a] * runtime.translation[a], 1e-9);
    };
    // The average of the three newest ratios inside the bounds, per axis.
    const auto averageOfLastThree = [&] {
        std::array<double, 3> average{};
        for (int a = 0; a < 3; ++a) {
            double sum = 0;
            int n = 0;
            for (std::size_t k = kept.size() - 3; k < kept.size(); ++k) {
                if (stream.checkValiable(kept[k][a])) sum += kept[k][a], ++n;
            }
            average[a] = sum / n;
        }
        return average;
    };
    // Confidence 0: nothing queued, the factors stay 1.
    for (int k = 0; k < 4; ++k) pushScaled(1.1, 0.0);
    expectScale({1, 1, 1});
    for (int k = 0; k < 3; ++k) pushScaled(1.1, 1.0);
    expectScale(averageOfLastThree());
    EXPECT_NEAR(averageOfLastThree()[0], 1.1, 1e-6);
    // Newer pairs push the oldest out; 1.3 is not kept.

    for (double s : {1.05, 1.10, 1.15, 1.01, 1.3}) {
        pushScaled(s, 1.0);
        expectScale(averageOfLastThree());
    }
    // The rotation of a scaled pose is the heading of the runtime pose.
    EXPECT_LT((isoOf(out.scaled.back()).linear() - isoOf(out.runtime.back()).linear()).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(ExternalStreamScaleBounds, RatiosOnTheBoundsAreNotKept) {
    ExternalStreamImpl stream(nullptr);
    for (const auto& [v, kept] : std::vector<std::pair<double, bool>>{
             {0.8, false}, {1.2, false}, {0.8000001, true}, {1.1999999, true}, {1.0, true}, {INFINITY, false},
             {NAN, false}}) {
        EXPECT_EQ(stream.checkValiable(v), kept) << v;
    }
    stream.setScaleRange(0.5, 2.0);
    EXPECT_TRUE(stream.checkValiable(1.9));
    EXPECT_FALSE(stream.checkValiable(2.0));
}

// ---- Euler angles -----------------------------------------------------------------------------

std::array<double, 9> rowsOf(const Eigen::Matrix3d& m) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = m(i, j);
    return r;
}

// Inside the middle branch the angles are those of R = Rz(a)·Rx(pitch)·Ry(roll): Eigen's
// eulerAngles(2, 0, 1), whose first angle lies in [0, π].
TEST(ExternalStreamEuler, MiddleBranchAgreesWithEigen) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> a(0.01, 3.13), pitch(-1.5, 1.5), roll(-3.1, 3.1);
    for (int k = 0; k < 500; ++k) {
        const Eigen::Matrix3d R = (Eigen::AngleAxisd(a(random), Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(pitch(random), Eigen::Vector3d::UnitX()) *
                                   Eigen::AngleAxisd(roll(random), Eigen::Vector3d::UnitY()))
                                      .toRotationMatrix();
        const Eigen::Vector3d reference = R.eulerAngles(2, 0, 1);
        const std::array<double, 3> e = rotationToEuler_1(rowsOf(R));
        EXPECT_NEAR(e[0], reference[1], 1e-12);
        EXPECT_NEAR(e[1], 6.28 - reference[0], 1e-12);
        EXPECT_NEAR(e[2], reference[2], 1e-12);
        const std::array<float, 3> f = rotationToEuler_1(std::array<float, 9>{
            float(R(0, 0)), float(R(0, 1)), float(R(0, 2)), float(R(1, 0)), float(R(1, 1)), float(R(1, 2)),
            float(R(2, 0)), float(R(2, 1)), float(R(2, 2))});
        EXPECT_NEAR(f[1], e[1], 1e-4);
    }
}

TEST(ExternalStreamEuler, IdentityPolesAndNegativeHeadings) {
    struct Case {
        const char* name;
        std::array<double, 9> rotation;
        std::array<double, 3> expected;
    };
    const double c = std::cos(0.5), s = std::sin(0.5);
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 6.28, 0}},
        // r7 = 1: a = atan2(r2, r0) = 0.5.
        {"north pole", {c, 0, s, 0, 0, -1, 0, 1, 0}, {1.57, 6.28 - 0.5, 0}},
        // r7 = −1: a = −atan2(r2, r0) = −0.5, wrapped by 6.28.
        {"south pole", {c, 0, s, 0, 0, 1, 0, -1, 0}, {-1.57, 6.28 - (6.28 - 0.5), 0}},
        // Rotation about z by −0.5: a = −0.5 wraps to 5.78.
        {"negative heading", {c, s, 0, -s, c, 0, 0, 0, 1}, {0, 0.5, 0}},
    };
    ExternalStreamImpl stream(nullptr);
    for (const Case& k : cases) {
        const std::array<double, 3> e = stream.rotationToEuler(k.rotation);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], k.expected[i], 1e-12) << k.name << " " << i;
    }
}

// ---- log file ---------------------------------------------------------------------------------

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday);
}

std::string sixDigits(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

TEST(ExternalStreamLog, OneLineOfElevenFieldsPerSample) {
    InFolder here;
    const std::string day = today();
    fs::create_directories("wqlog/" + day);
    Samples samples(3);
    Iso T = Iso::Identity();
    T.linear() = Eigen::AngleAxisd(0.75, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    T.translation() = Eigen::Vector3d(1.5, -2.25, 0.5);
    std::vector<std::vector<std::string>> expected;
    {
        ExternalStreamImpl stream(nullptr);
        for (int k = 0; k < 3; ++k) {
            ExternalData d = samples.next();
            const Iso P = T.inverse() * externalOf(d) * mount();
            Pose pose = poseOf(P, 10.0 + k, 1.0);
            stream.pushExternalData(d, pose);
            const double heading = rotationToEuler_1(rowsOf(T.linear()))[1];
            const double poseHeading = rotationToEuler_1(rowsOf(P.linear()))[1];
            expected.push_back({sixDigits(10.0 + k), "1", "1.5", "-2.25", sixDigits(heading), "1.5", "-2.25",
                                sixDigits(heading), sixDigits(P.translation()[0]), sixDigits(P.translation()[1]),
                                sixDigits(poseHeading)});
        }
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator("wqlog/" + fs::path(day).string())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind(day + "-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - std::string("-slam_transform.txt").size()), "-slam_transform.txt");
    std::ifstream file(files[0]);
    std::string line;
    std::vector<std::vector<std::string>> lines;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        lines.push_back(fields);
    }
    EXPECT_EQ(lines, expected);
}

TEST(ExternalStreamLog, AMissingFolderIsToldOnceAndDeliveriesGoOn) {
    InFolder here;
    testing::internal::CaptureStdout();
    ExternalStreamImpl stream(nullptr);
    Outputs out(stream);
    Samples samples(4);
    for (int k = 0; k < 3; ++k) {
        ExternalData d = samples.next();
        Pose pose = poseOf(externalOf(d) * mount(), 1.0 + k, 1.0);
        stream.pushExternalData(d, pose);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("error: open rtk log file is failed. file name:./wqlog/" + today() + "/", 0), 0u) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1);
    EXPECT_EQ(out.runtime.size(), 3u);
    EXPECT_FALSE(fs::exists("wqlog"));
}

// ---- through a device from getDevices -----------------------------------------------------------

using ExternalStreamOnDevice = AccessoryFixture;

TEST_F(ExternalStreamOnDevice, TheDeviceForwardsPushedSamples) {
    const auto device = bringUp("SN-RTK");
    ASSERT_TRUE(device);
    ASSERT_FALSE(device->slam());
    const auto external = device->externalSensor();
    ASSERT_TRUE(external);
    std::vector<Pose> runtime;
    external->registerRuntimePoseCallback([&](const Pose& p) { runtime.push_back(p); });

    Samples samples(9);
    ExternalData d = samples.next();
    Pose pose = poseOf(externalOf(d) * mount(), 5.0, 1.0);
    device->pushExternalData(d, pose);
    ASSERT_EQ(runtime.size(), 1u);
    EXPECT_LT(distance(runtime[0], externalOf(d)), 1e-9);
    EXPECT_EQ(d.hostTimestamp, 5.0);

    // Without a SLAM object there is no pose to align with.
    device->pushExternalData(d);
    EXPECT_EQ(runtime.size(), 1u);
    EXPECT_TRUE(logs->contains(Level::debug, "External sample skipped: the device has no SLAM object"));
}

// A sample is aligned on the SLAM object's current pose; when it has none (SLAM on the device
// answers no pose query) the sample is skipped, never aligned on a made-up pose.
TEST_F(ExternalStreamOnDevice, ASampleTakesTheSlamPoseAndIsSkippedWithoutOne) {
    const auto device = bringUp("SN-RTK-EDGE", 1u << 0);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->slam());
    std::vector<Pose> delivered;
    device->externalSensor()->registerCallback([&](const Pose& p) { delivered.push_back(p); });
    Samples samples(10);
    ExternalData d = samples.next();
    device->pushExternalData(d);
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(logs->contains(Level::debug, "External sample skipped: no SLAM pose"));

    ScopedScriptedSlam scripted;
    ASSERT_TRUE(device->slam()->start());
    double asked = -1;
    const Pose slamPose = poseOf(externalOf(d) * mount(), 6.0, 1.0);
    scripted.script().pose = [&](double prediction) -> std::optional<Pose> {
        asked = prediction;
        return slamPose;
    };
    device->pushExternalData(d);
    EXPECT_EQ(asked, 0.0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].translation, slamPose.translation);
    EXPECT_EQ(d.hostTimestamp, 6.0);
    EXPECT_FALSE(device->slam()->stop());
}

}  // namespace
}  // namespace wq::test
