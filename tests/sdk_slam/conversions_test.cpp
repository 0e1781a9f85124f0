// SDK ↔ SLAM-library conversions: confidence, units and field placement, the quaternion against
// Eigen's, calibration model choice and value lists, planes, and images sharing their pixels.
#include "sdk/slam/conversions.h"

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace wq {
namespace {

using Model = fq::CalibrationModels::CalibrationModel;

// Flattens by index, as the SDK and library poses store rotations row by row while Eigen's default
// layout is by column.
std::array<double, 9> rowMajor(const Eigen::Matrix3d& R) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = R(i, j);
    return r;
}

// Percent is divided by 100 and limited to 0..1, so 42 gives 0.42, 150 gives 1.0 and -5 gives 0.0.
// The value 255 is an exception that must be handled before the upper limit: it gives 0.0, while
// its neighbour 254 gives 1.0.
TEST(PoseConversion, LibraryConfidencePercentToUnitRange) {
    const struct {
        int percent;
        double expected;
    } cases[] = {{100, 1.0}, {150, 1.0}, {255, 0.0}, {254, 1.0}, {-5, 0.0}, {42, 0.42}, {0, 0.0}};
    for (const auto& c : cases) {
        fq::Pose from;
        from.confidence = c.percent;
        Pose to;
        convert(to, from);
        EXPECT_DOUBLE_EQ(to.confidence, c.expected) << c.percent;
    }
}

TEST(PoseConversion, SdkConfidenceRoundsHalfAwayFromZeroAndKeepsSourceAndState) {
    const struct {
        double confidence;
        int expected;
    } cases[] = {{0.424, 42}, {0.425, 43}, {1.0, 100}, {0.0, 0}, {0.005, 1}};
    for (const auto& c : cases) {
        Pose from;
        from.confidence = c.confidence;
        const fq::Pose fresh = convertTo<fq::Pose>(from);
        EXPECT_EQ(fresh.confidence, c.expected) << c.confidence;
        EXPECT_EQ(fresh.source, fq::Pose::FromUndefined);
        EXPECT_EQ(fresh.tracking_state, 2);
    }
    // An existing target keeps its source and tracking state. Both are set to values other than
    // the fresh pose's FromUndefined and 2, so an overwrite would be noticed.
    fq::Pose kept;
    kept.source = fq::Pose::FromStereo;
    kept.tracking_state = 1;
    convert(kept, Pose{});
    EXPECT_EQ(kept.source, fq::Pose::FromStereo);
    EXPECT_EQ(kept.tracking_state, 1);
}

TEST(PoseConversion, SdkPoseRoundTripKeepsEverythingTheLibraryCarries) {
    // The confidence 0.73 survives because it is a whole percent: it travels as 73. A finer value
    // such as 0.424 would come back as 0.42.
    Pose pose({1.5, -2.25, 3.125}, rowMajor(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).matrix()),
              1234.5678, 987654321, 0.73);
    // The four vectors differ from one another, so a linear and angular mix-up, or velocity taken
    // for acceleration, cannot pass.
    pose.linearVelocity = {0.1, 0.2, 0.3};
    pose.angularVelocity = {-0.4, 0.5, -0.6};
    pose.linearAcceleration = {7, 8, 9};
    pose.angularAcceleration = {-1, -2, -3};
    const fq::Pose library = convertTo<fq::Pose>(pose);
    Pose back;
    back.edgeTimestampUs = 42;  // not written by the conversion
    convert(back, library);
    EXPECT_EQ(back.translation, pose.translation);
    EXPECT_EQ(back.rotation, pose.rotation);
    EXPECT_EQ(back.hostTimestamp, pose.hostTimestamp);
    EXPECT_EQ(back.edgeTimestampUs, 42);
    EXPECT_EQ(back.linearVelocity, pose.linearVelocity);
    EXPECT_EQ(back.angularVelocity, pose.angularVelocity);
    EXPECT_EQ(back.linearAcceleration, pose.linearAcceleration);
    EXPECT_EQ(back.angularAcceleration, pose.angularAcceleration);
    EXPECT_DOUBLE_EQ(back.confidence, 0.73);
}

TEST(PoseConversion, QuaternionMatchesEigenAndRotationIsNotTransposed) {
    // The angles cover both signs of the matrix trace, 1 + 2 cos(angle): about 2.91 at 0.3 rad and
    // about -0.94 at 2.9 rad. Close to a half turn w is only about 0.0005, where a formula
    // dividing by w would lose accuracy.
    const Eigen::AngleAxisd rotations[] = {
        {0.0, Eigen::Vector3d::UnitX()},
        {0.3, Eigen::Vector3d::UnitZ()},
        {2.9, Eigen::Vector3d(1, -1, 0.5).normalized()},
        {M_PI - 1e-3, Eigen::Vector3d(0.2, 0.9, -0.4).normalized()},
        {1.2, Eigen::Vector3d(-3, 1, 2).normalized()},
    };
    for (const auto& aa : rotations) {
        const Eigen::Matrix3d R = aa.matrix();
        fq::Pose from;
        const auto r = rowMajor(R);
        std::copy(r.begin(), r.end(), from.rotation.begin());
        Pose to;
        convert(to, from);
        EXPECT_EQ(to.rotation, r);
        const Eigen::Quaterniond q(R);
        // Brings both quaternions to the same sign before comparing components, since q and -q are
        // one rotation. Using w is enough: even in the near half-turn case it is far larger than
        // the 1e-12 tolerance.
        const double sign = (q.w() * to.quaternion[3] < 0) ? -1.0 : 1.0;
        EXPECT_NEAR(sign * to.quaternion[0], q.x(), 1e-12) << aa.angle();
        EXPECT_NEAR(sign * to.quaternion[1], q.y(), 1e-12) << aa.angle();
        EXPECT_NEAR(sign * to.quaternion[2], q.z(), 1e-12) << aa.angle();
        EXPECT_NEAR(sign * to.quaternion[3], q.w(), 1e-12) << aa.angle();
    }
}

TEST(TransformConversion, TranslationAndRotationSwapPlaces) {
    fq::Transform library;
    // A quarter turn about z: -1 at index 1 and 1 at index 3 would trade places if the matrix were
    // transposed.
    library.rotation = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    library.translation = {{4, 5, 6}};
    const Transform sdk = convert_(library);
    EXPECT_EQ(sdk.translation, (std::array<double, 3>{4, 5, 6}));
    EXPECT_EQ(sdk.rotation, (std::array<double, 9>{0, -1, 0, 1, 0, 0, 0, 0, 1}));
    const fq::Transform back = convert_(sdk);
    EXPECT_EQ(back.rotation, library.rotation);
    EXPECT_EQ(back.translation, library.translation);
    // The generic convertTo must agree with the direct convert_ overload.
    EXPECT_EQ(convertTo<Transform>(library).translation, sdk.translation);
}

TEST(ImuConversion, AccelerationInGAndEveryOtherFieldAsItIs) {
    Imu imu;
    imu.accel = {0.0, 0.0, 9.80665};
    imu.gyro = {0.1, -0.2, 0.3};
    // Saturation is set on y alone, so a shifted or merged flag is visible in the checks of
    // flags[0] and flags[1].
    imu.accelSaturation = {false, true, false};
    imu.magn = {11, 12, 13};
    imu.temperature = 301.5;
    imu.hostTimestamp = 12.25;
    imu.edgeTimestampUs = 999;
    fq::Imu out;
    // Set before the conversion and checked at the end: convert fills an existing record and
    // leaves its id alone.
    out.id = 7;
    convert(out, imu);
    EXPECT_EQ(out.accel[0], 0.0);
    EXPECT_EQ(out.accel[1], 0.0);
    // The factor is the device family's 0.10197161961595322, 1.6e-8 below 1 / 9.80665.
    EXPECT_NEAR(out.accel[2], 1.0, 2e-8);
    // The tolerance above would also accept 1 / 9.80665 as the factor; this exact product pins the
    // constant itself.
    EXPECT_EQ(out.accel[2], 9.80665 * 0.10197161961595322);
    EXPECT_EQ(out.gyro[0], 0.1);
    EXPECT_EQ(out.gyro[1], -0.2);
    EXPECT_EQ(out.gyro[2], 0.3);
    EXPECT_FALSE(out.flags[0]);
    EXPECT_TRUE(out.flags[1]);
    EXPECT_EQ(out.magneto[2], 13);
    EXPECT_EQ(out.temperature, 301.5);
    EXPECT_EQ(out.timestamp, 12.25);
    EXPECT_EQ(out.id, 7);
}

// Each model has its own resolution, so width and height alone decide which one a lookup finds.
// The pose is not the identity, which lets the tests see whether the extrinsic was carried over.
CalibrationEx calibrationWithEveryModel() {
    CalibrationEx c;
    c.pose = Transform({0.01, 0.02, 0.03}, {0, 0, 1, 0, 1, 0, -1, 0, 0});
    c.ucm.push_back({640, 400, 300, 301, 320, 200, 0.9});
    c.pdcm.push_back({1280, 800, 600, 601, 640, 400, {0.1, -0.2, 0.003, -0.004, 0.05}});
    c.seucm.push_back({320, 200, 150, 151, 160, 100, 0.6, 0.7, 0.8, 0.9});
    return c;
}

TEST(CalibrationConversion, ModelOfTheAskedResolutionWithItsValueList) {
    const CalibrationEx c = calibrationWithEveryModel();
    const struct {
        int w, h;
        Model::Type type;
        std::vector<double> values;
    } cases[] = {
        {640, 400, 1, {640, 400, 300, 301, 320, 200, 0.9}},
        {1280, 800, 4, {1280, 800, 600, 601, 640, 400, 0.1, -0.2, 0.003, -0.004, 0.05, 0, 0}},
        {320, 200, 8, {320, 200, 150, 151, 160, 100, 0.6, 0.7, 0.8, 0.9}},
    };
    for (const auto& k : cases) {
        const Model m = convert_(c, k.w, k.h);
        EXPECT_EQ(m.type, k.type) << k.w;
        EXPECT_EQ(m.values, k.values) << k.w;
        EXPECT_EQ(m.rotation, (fq::Array<double, 9>{{0, 0, 1, 0, 1, 0, -1, 0, 0}}));
        EXPECT_EQ(m.translation, (fq::Array<double, 3>{{0.01, 0.02, 0.03}}));
        // setK takes exactly the values of each type's list.
        EXPECT_EQ(Model::value_count(m.type), static_cast<int>(m.values.size())) << k.w;
    }
    // With no model for the resolution the whole result stays default, extrinsic included. The
    // list form tested next differs: it keeps the pose of a camera without models.
    const Model none = convert_(c, 100, 100);
    EXPECT_EQ(none.type, 0);
    EXPECT_TRUE(none.values.empty());
    EXPECT_EQ(none.rotation, (fq::Array<double, 9>{}));
    EXPECT_EQ(none.translation, (fq::Array<double, 3>{}));
}

TEST(CalibrationConversion, ListFormLetsTheLastNonEmptyModelListWin) {
    // The load messages are logged at trace level and would not reach the capture otherwise.
    log::getLogger()->set_level(spdlog::level::trace);
    test::LogCapture logs(log::getLogger());
    // No resolution is given in this form, so each camera keeps the last non-empty list. Here UCM
    // is loaded first and SEUCM replaces it, giving type 8; the next camera has UCM replaced by
    // PDCM, giving type 4.
    CalibrationEx ucmAndSeucm = calibrationWithEveryModel();
    ucmAndSeucm.pdcm.clear();
    CalibrationEx ucmAndPdcm = calibrationWithEveryModel();
    ucmAndPdcm.seucm.clear();
    CalibrationEx bare;
    bare.pose = Transform({1, 2, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const fq::CalibrationModels models = convert_(std::vector<CalibrationEx>{ucmAndSeucm, ucmAndPdcm, bare});
    // Put back before the first ASSERT, which returns from the test on failure and would leave the
    // shared logger at trace for later tests.
    log::getLogger()->set_level(spdlog::level::info);
    ASSERT_EQ(models.calibrations.size(), 3u);
    EXPECT_EQ(models.imu_fisheye_shift_us, 0);
    EXPECT_EQ(models.calibrations[0].type, 8);
    EXPECT_EQ(models.calibrations[0].values.front(), 320);
    EXPECT_EQ(models.calibrations[1].type, 4);
    EXPECT_EQ(models.calibrations[2].type, 0);
    EXPECT_TRUE(models.calibrations[2].values.empty());
    EXPECT_EQ(models.calibrations[2].translation, (fq::Array<double, 3>{{1, 2, 3}}));
    EXPECT_EQ(logs.count(spdlog::level::trace, "Load UCM Fisheye #0 calibration for tags detection."), 1);
    EXPECT_EQ(logs.count(spdlog::level::trace, "Load SEUCM Fisheye #0 calibration for tags detection."), 1);
    EXPECT_EQ(logs.count(spdlog::level::trace, "Load PDCM Fisheye #1 calibration for tags detection."), 1);
    // Two lists for camera 0, two for camera 1 and none for the bare one: a list is logged even
    // when a later one replaces its values.
    EXPECT_EQ(logs.countPrefix("Load "), 4);

    // The reference form used for the ToF camera converts the same way.
    fq::CalibrationModels tof;
    // A non-zero start value shows that the conversion resets the shift to 0 rather than leaving
    // it.
    tof.imu_fisheye_shift_us = 5;
    convert(tof, std::vector<CalibrationEx>{ucmAndSeucm});
    ASSERT_EQ(tof.calibrations.size(), 1u);
    EXPECT_EQ(tof.calibrations[0].type, 8);
    EXPECT_EQ(tof.imu_fisheye_shift_us, 0);
    EXPECT_EQ(convert(std::vector<CalibrationEx>{ucmAndPdcm}).calibrations.at(0).type, 4);
}

TEST(CalibrationConversion, OneSetPerPolynomialModelOfEachCamera) {
    CalibrationEx a = calibrationWithEveryModel();
    // Camera a now has two polynomial models and b has one, which makes 2 + 1 = 3 sets, each with
    // a slot for both cameras.
    a.pdcm.push_back({640, 480, 1, 2, 3, 4, {}});
    CalibrationEx b = calibrationWithEveryModel();
    b.pose = Transform({9, 9, 9}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Starts with five sets so that the size check proves old entries are dropped, not kept or
    // appended to.
    std::vector<fq::CalibrationModels> sets(5);
    convert(sets, std::vector<CalibrationEx>{a, b});
    ASSERT_EQ(sets.size(), 3u);
    for (const auto& set : sets) ASSERT_EQ(set.calibrations.size(), 2u);
    // Sets follow camera order, then model order within a camera: a's 1280 model, a's 640 model,
    // then b's.
    EXPECT_EQ(sets[0].calibrations[0].type, 4);
    EXPECT_EQ(sets[0].calibrations[0].values[0], 1280);
    EXPECT_EQ(sets[1].calibrations[0].values[0], 640);
    // Cameras after the one of the set: default models.
    EXPECT_EQ(sets[0].calibrations[1].type, 0);
    EXPECT_EQ(sets[0].calibrations[1].translation, (fq::Array<double, 3>{}));
    // Cameras before it: their extrinsic without a model.
    EXPECT_EQ(sets[2].calibrations[0].type, 0);
    EXPECT_TRUE(sets[2].calibrations[0].values.empty());
    EXPECT_EQ(sets[2].calibrations[0].translation, (fq::Array<double, 3>{{0.01, 0.02, 0.03}}));
    // The third set belongs to camera b and carries b's own extrinsic, not the one of the camera
    // before it.
    EXPECT_EQ(sets[2].calibrations[1].type, 4);
    EXPECT_EQ(sets[2].calibrations[1].translation, (fq::Array<double, 3>{{9, 9, 9}}));
}

TEST(PlaneConversion, RoundTripDropsThePointOnThePlane) {
    fq::Plane plane;
    plane.id = "7";
    plane.normal = {{0, 0, 1}};
    plane.distance = 1.5;
    // Non-zero on purpose: the SDK plane does not carry this point, so it must come back as zeros.
    plane.origin = {{3, 4, 1.5}};
    plane.points = {fq::Array<double, 3>{{1, 2, 1.5}}, fq::Array<double, 3>{{2, 2, 1.5}}};
    plane.vertices = {fq::Array<double, 3>{{5, 6, 1.5}}};
    // Indices are copied without being checked against the vertices: 0, 1, 2 pass through although
    // the plane has a single vertex.
    plane.triangles = {fq::Array<std::uint32_t, 3>{{0, 1, 2}}};
    // Two default planes are already in the target; the size of 1 afterwards shows that the output
    // is replaced, not extended.
    std::vector<Plane> sdk{Plane{}, Plane{}};
    convert(sdk, std::vector<fq::Plane>{plane});
    ASSERT_EQ(sdk.size(), 1u);
    EXPECT_EQ(sdk[0].id, "7");
    EXPECT_EQ(sdk[0].distance, 1.5);
    EXPECT_EQ(sdk[0].points, (std::vector<std::array<double, 3>>{{1, 2, 1.5}, {2, 2, 1.5}}));
    EXPECT_EQ(sdk[0].vertices.size(), 1u);
    EXPECT_EQ(sdk[0].triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
    std::vector<fq::Plane> back;
    convert(back, sdk);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].origin, (fq::Array<double, 3>{}));
    EXPECT_EQ(back[0].points, plane.points);
    EXPECT_EQ(back[0].vertices, plane.vertices);
    EXPECT_EQ(back[0].triangles, plane.triangles);
    EXPECT_EQ(back[0].normal, plane.normal);
}

TEST(ImageConversion, FisheyeSetSharesPixelsAndCarriesNoTimes) {
    auto left = std::make_shared<std::uint8_t[]>(640 * 400);
    auto right = std::make_shared<std::uint8_t[]>(640 * 400);
    FisheyeImages images;
    images.hostTimestamp = 5.0;
    images.edgeTimestampUs = 5000000;
    images.id = 12;
    // The aliasing constructor gives each image a pointer to the first byte that shares ownership
    // with the array. The buffer thus stays alive as long as an image refers to it, and is
    // released as an array.
    images.images = {GrayScaleImage{640, 400, std::shared_ptr<const std::uint8_t>(left, left.get())},
                     GrayScaleImage{640, 400, std::shared_ptr<const std::uint8_t>(right, right.get())}};
    const fq::GrayscaleImages set = convert_(images);
    ASSERT_EQ(set.images.size(), 2u);
    // Equal addresses mean the pixels are shared, not copied, so a later write to the source
    // buffer is visible in the converted set too.
    EXPECT_EQ(set.images[0].data.get(), left.get());
    EXPECT_EQ(set.images[1].data.get(), right.get());
    EXPECT_EQ(set.images[0].width, 640);
    EXPECT_EQ(set.images[0].height, 400);
    EXPECT_TRUE(set.images[0].points.empty());
    // The source has time 5.0 and id 12, yet the set reports -1 for both; code that needs them has
    // to fill them in after the conversion.
    EXPECT_EQ(set.timestamp, -1.0);
    EXPECT_EQ(set.id, -1);
    EXPECT_EQ(set.capture_value, 0);
}

}  // namespace
}  // namespace wq
