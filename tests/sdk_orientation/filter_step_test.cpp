// One step behind both IMU-only orientation filters: the library's, with the accelerometer
// offset and the temperature tables on, and the SDK's, fed the same recordings, agree bit for bit
// in every state and every answer; and both read one another's calibration file.
#include "sdk/sensors/imu3dof/filter.h"

#include "sdk/sensors/imu3dof/services.h"
#include "slam/filters/imu3dof/dynamic_calibration_storage.h"
#include "slam/filters/imu3dof/filter.h"
#include "slam/filters/imu3dof/filter_step.h"
#include "tests/filters/imu3dof/imu3dof_peer.h"
#include "tests/filters/recorded_motion.h"
#include "tests/support/shared_data.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace imu3dof_step_test {
namespace {

namespace fs = std::filesystem;
using Eigen::Vector3d;

// The last test writes through one of these names and reads the file back through another, so a
// divergence stops the build here before it could show up as a misread file.
static_assert(std::is_same_v<fq::imu3dof::DynamicCalibrationStorage, fq::pfil::DynamicCalibrationStorage>);
static_assert(std::is_same_v<fq::imu3dof::LookUpTable, fq::pfil::LookUpTable>);
static_assert(std::is_same_v<wq::imu3dof::DynamicCalibrationStorage, fq::imu3dof::DynamicCalibrationStorage>);

// Accelerations are in g and rates in the gyro's own frame. Pass the same arguments here and to
// sdkSample, or a mismatch found later says nothing about the filters.
fq::imu3dof::InertialData libSample(double t, const Vector3d& acc_g, const Vector3d& gyro, double celsius) {
    fq::imu3dof::InertialData d;
    d.time = t;
    d.acc = acc_g;
    d.gyro = gyro;
    d.temperature = celsius;
    d.accMin = -16;  // never reached
    d.accMax = 16;
    return d;
}

// This sample carries no range limits, and its saturation flags keep their defaults. The two
// inputs therefore match only while the readings stay inside the ±16 set on the library's side.
wq::imu3dof::InertialData sdkSample(double t, const Vector3d& acc_g, const Vector3d& gyro, double celsius) {
    wq::imu3dof::InertialData d;
    d.time = t;
    d.accel = acc_g;
    d.gyro = gyro;
    d.temperature = celsius;
    return d;
}

// The fields pair up by meaning, since several names differ between the two states. EXPECT_EQ uses
// no tolerance, and a NaN on both sides still fails because NaN never equals itself; `i` names the
// step that diverged.
void expectSameState(const fq::imu3dof::State& a, const wq::imu3dof::State& b, std::size_t i) {
    EXPECT_EQ(a.time, b.time) << i;
    EXPECT_EQ(a.rotation, b.rotation) << i;
    EXPECT_EQ(a.gyroRotation, b.gyroRotation) << i;
    EXPECT_EQ(a.rateSkew, b.correctedRateSkew) << i;
    EXPECT_EQ(a.gyroOffset, b.gyroBias) << i;
    EXPECT_EQ(a.accOffset, b.accelOffset) << i;
    EXPECT_EQ(a.linearAcc, b.linearAcceleration) << i;
    EXPECT_EQ(a.staticTime, b.stillTime) << i;
    EXPECT_EQ(a.stationaryTime, b.stableTime) << i;
    EXPECT_EQ(a.lastSaturationTime, b.lastSaturationTime) << i;
    EXPECT_EQ(a.freeFall, b.freeFall) << i;
    EXPECT_EQ(a.shock, b.shock) << i;
    EXPECT_EQ(a.gyroSmall, b.gyroStill) << i;
    EXPECT_EQ(a.accNormOk, b.accelNormOk) << i;
    EXPECT_EQ(a.isStatic, b.still) << i;
    EXPECT_EQ(a.isStationary, b.stable) << i;
}

void expectSameAnswer(const fq::imu3dof::State3Dof& a, const wq::imu3dof::State3Dof& b, double t) {
    EXPECT_EQ(a.time, b.time) << t;
    EXPECT_EQ(a.rotation, b.rotation) << t;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.quaternion[i], b.quaternion[i]) << t;
    EXPECT_EQ(a.axis, b.axis) << t;
    EXPECT_EQ(a.angle, b.angle) << t;
    // The library packs its angles in the order pitch, yaw, roll; the SDK keeps them as separate
    // fields.
    EXPECT_EQ(a.euler, Vector3d(b.pitch, b.yaw, b.roll)) << t;
    EXPECT_EQ(a.angularVelocity, b.angularVelocity) << t;
    EXPECT_EQ(a.linearAcceleration, b.linearAcceleration) << t;
    // Doubles near 1 lie about 1e-16 apart, so this bound is equality in practice.
    EXPECT_LT((a.down - b.gravityInBody).norm(), 1e-300) << t;  // one is a row, the other Rᵀ·e_y
    EXPECT_EQ(a.gyroOffset, b.gyroBias) << t;
    EXPECT_EQ(a.accOffset, b.accelOffset) << t;
    EXPECT_EQ(a.freeFall, b.freeFall) << t;
    EXPECT_EQ(a.shock, b.shock) << t;
    EXPECT_EQ(a.isStatic, b.still) << t;
    EXPECT_EQ(a.isStationary, b.stable) << t;
}

// Feeds both filters; compares every state as it is made, then queries at, between and beyond
// the states of the final ring. Returns how many steps ran the accelerometer offset estimation.
int runBoth(const std::vector<wq::test::Sample>& samples) {
    // Declared before the filters so that it outlives them: the SDK's filter can still write its
    // calibration while being destroyed. The subfolders are separate because both filters use the
    // id SN-EQ, and in one folder they would share a file.
    wq::test::TestFolder folder;
    fs::create_directories(folder.path("lib"));
    fs::create_directories(folder.path("sdk"));
    fq::imu3dof::Filter lib("SN-EQ", 500, folder.path("lib"));
    // Set before the first sample, so no step runs without these two options.
    lib.config().estimateAccOffset = true;
    lib.config().useDynamicCalibration = true;
    wq::imu3dof::Filter sdk("SN-EQ", folder.path("sdk"));
    // A reference, not a copy: ring.back() follows each update, and it is valid only while `lib`
    // lives.
    const auto& ring = fq::imu3dof::FilterTestPeer::states(lib);
    int estimated = 0;
    Vector3d lastOffset = Vector3d::Zero();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const wq::test::Sample& s = samples[i];
        // The slow rise moves the readings along the temperature tables: sample 0 is at 30 °C,
        // sample 2000 at 32 °C.
        const double celsius = 30 + 0.001 * static_cast<double>(i);
        lib.update(libSample(s.t, s.acc_g, s.gyro, celsius));
        sdk.update(sdkSample(s.t, s.acc_g, s.gyro, celsius));
        // The next line dereferences this pointer. ASSERT_NE would not compile here, as gtest's
        // fatal assertions need a function returning void.
        if (sdk.newest() == nullptr) {
            ADD_FAILURE() << "no SDK state at " << i;
            return estimated;
        }
        expectSameState(ring.back(), *sdk.newest(), i);
        // Counts changes of the offset from one state to the next, starting from zero; a step that
        // leaves it equal adds nothing.
        if (ring.back().accOffset != lastOffset) ++estimated;
        lastOffset = ring.back().accOffset;
        // Stops at the first divergence, since the states that follow build on it and would bury
        // the cause under repeated failures.
        if (testing::Test::HasFailure()) return estimated;
    }
    std::vector<double> times;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        times.push_back(ring[i].time);
        // An off-centre fraction, because at 0.5 swapped interpolation weights would go unnoticed.
        // States at 10.000 and 10.005 are queried at 10.00185.
        times.push_back(ring[i].time + 0.37 * (ring[i + 1].time - ring[i].time));
    }
    // 0.0 asks for the newest state itself, which the loop above leaves out; the others need
    // prediction. ring.back() needs a non-empty ring, hence the sample count checks in the
    // callers.
    for (double ahead : {0.0, 1e-4, 0.01, 0.2}) times.push_back(ring.back().time + ahead);
    times.push_back(ring.front().time - 1);
    for (double t : times) expectSameAnswer(lib.get3dofAt(t), sdk.get3dofAt(t), t);
    return estimated;
}

TEST(Imu3dofStep, BothFiltersAgreeBitForBitOnTheSyntheticSequence) {
    const fs::path mav0 = fs::path(WQ_BUILD_DIR) / "synth" / "moving-10s" / "mav0";
    ASSERT_TRUE(fs::exists(mav0 / "imu0" / "data.csv")) << "synthetic sequence missing: " << mav0;
    const auto samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 1000u);
    const int estimated = runBoth(samples);
    std::printf("synthetic 10 s: %zu samples, %d steps moved the accelerometer offset\n", samples.size(), estimated);
    // Without this, the offsets could agree merely by staying at zero in both filters.
    EXPECT_GT(estimated, 0);
}

TEST(Imu3dofStep, BothFiltersAgreeBitForBitOnTheEurocExcerpt) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const auto samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 500u);
    runBoth(samples);
}

// Empty rings: the library answers −1, the SDK −∞; otherwise the same default answer.
TEST(Imu3dofStep, OnlyTheNoStateTimeDiffers) {
    wq::test::TestFolder folder;
    fq::imu3dof::Filter lib("SN", 500, folder.path(""));
    wq::imu3dof::Filter sdk("SN", folder.path(""));
    // Keeps whatever the library prints for a query without states out of the test's output; the
    // text is discarded.
    testing::internal::CaptureStderr();
    const fq::imu3dof::State3Dof a = lib.get3dofAt(1);
    testing::internal::GetCapturedStderr();
    const wq::imu3dof::State3Dof b = sdk.get3dofAt(1);
    EXPECT_EQ(a.time, -1);
    EXPECT_EQ(b.time, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.down, b.gravityInBody);
}

// The SDK state's own operations run the shared step's: cleared, relocated and initialised as the
// library's state is, field for field.
TEST(Imu3dofStep, SdkStateOperationsAreTheSharedOnes) {
    wq::imu3dof::State s;
    EXPECT_EQ(s.time, -1);
    EXPECT_EQ(s.temperature, -100);
    EXPECT_EQ(s.eventTimes, Vector3d::Constant(2.2250738585072014e-308));
    const wq::imu3dof::InertialData d = sdkSample(12.5, Vector3d(0.1, -0.95, 0.2), Vector3d(0.01, 0.02, 0.03), 90);
    // Non-default values make the effect of reloc visible: stillTime must return to 0, while the
    // offset is given to both states so that their treatment of it can be compared.
    s.stillTime = 4;
    s.accelOffset = Vector3d(0.01, 0, -0.02);
    s.reloc(d);
    fq::imu3dof::State c;
    c.accOffset = Vector3d(0.01, 0, -0.02);
    c.reloc(libSample(12.5, Vector3d(0.1, -0.95, 0.2), Vector3d(0.01, 0.02, 0.03), 90));
    EXPECT_EQ(s.time, 12.5);
    EXPECT_EQ(s.startTime, 12.5);
    EXPECT_EQ(s.stillTime, 0);
    // A reading of 90 is stored as −38.
    EXPECT_EQ(s.temperature, 90 - 128);
    EXPECT_EQ(s.rotation, c.rotation);
    EXPECT_EQ(s.accel, c.acc);
    EXPECT_EQ(s.accelOffset, c.accOffset);
    s.clear();
    EXPECT_EQ(s.time, -1);
    EXPECT_EQ(s.rotation, Eigen::Matrix3d::Identity());
}

// What the library's filter learns at rest, the SDK's filter of the same device reads from the
// file, and the other way round: the first state of each takes the same offsets.
TEST(Imu3dofStep, OneCalibrationFileServesBothFilters) {
    wq::test::TestFolder folder;
    const std::string dir = folder.path("");
    const Vector3d offset(0.004, -0.006, 0.002);
    const Vector3d level(0, -1, 0);
    {
        fq::imu3dof::Filter lib("SN-F", 100, dir);
        lib.config().useDynamicCalibration = true;
        double t = 10;
        // 600 samples 5 ms apart make 3 s of rest at one temperature, with a gyro reading of about
        // 0.43°/s that is pure offset.
        for (int k = 0; k < 600; ++k, t += 0.005) lib.update(libSample(t, level, offset, 30));
        // The turn ends the stable period, which is when the calibration gets written. The closing
        // brace then destroys this filter before anything reads the file.
        lib.update(libSample(t, level, Vector3d(0.5, 0, 0), 30));
    }
    ASSERT_TRUE(fs::exists(dir + "/SN-F.wqcd"));
    fq::imu3dof::DynamicCalibrationStorage store("SN-F", dir);
    ASSERT_TRUE(store.reload());
    fq::imu3dof::DynamicCalibrationStorage::Points x, y, z;
    store.getGyroOffset(x, y, z);
    ASSERT_EQ(x.size(), 1u);

    fq::imu3dof::Filter lib("SN-F", 100, dir);
    lib.config().useDynamicCalibration = true;
    wq::imu3dof::Filter sdk("SN-F", dir);
    // The new filters see a zero rate at rest and then one turning sample, 5 ms in all, so the
    // bias compared below has to come from the file.
    lib.update(libSample(20, level, Vector3d::Zero(), 30));
    lib.update(libSample(20.005, level, Vector3d(0.5, 0, 0), 30));
    sdk.update(sdkSample(20, level, Vector3d::Zero(), 30));
    sdk.update(sdkSample(20.005, level, Vector3d(0.5, 0, 0), 30));
    const Vector3d fromFile(x[0].value, y[0].value, z[0].value);
    EXPECT_EQ(fq::imu3dof::FilterTestPeer::states(lib).back().gyroOffset, fromFile);
    EXPECT_EQ(sdk.newest()->gyroBias, fromFile);
    // The share of the true offset that was learnt, measured along its direction: 0.8 · offset
    // would give 0.8. It also rules out the two equalities above holding for a bias of zero.
    EXPECT_GT(fromFile.dot(offset) / offset.squaredNorm(), 0.7);
}

}  // namespace
}  // namespace imu3dof_step_test
