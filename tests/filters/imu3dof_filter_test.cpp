// The IMU 3-DoF filter: seeding from gravity, the gains of the tilt correction and of the
// gyroscope-offset law observed through their effects, the saturation freeze, the offset bound,
// the dead-band velocity filter, the refused inputs, the calibration file and the 77-column log;
// then on data: a synthetic 30 s sequence and the EuRoC excerpt against their ground truth.
#include "slam/filters/imu3dof_filter.h"

#include "slam/core/rotation.h"
#include "slam/filters/lyapunov_log.h"
#include "slam/filters/rotation_from_gravity.h"
#include "slam/impl/log/log_settings.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/rotation_angle.h"
#include "tests/support/shared_data.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_paths.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using wq::test::kDeg;

using fq::pfil::Extero;
using fq::pfil::Imu;
using fq::pfil::Imu3DofFilter;
using State = Imu3DofFilter::State;

constexpr double kG = 9.80665;

Imu sample(double t, const Eigen::Vector3d& acc_g, const Eigen::Vector3d& gyro = Eigen::Vector3d::Zero()) {
    Imu imu;
    imu.t = t;
    imu.acc = acc_g;
    imu.gyro = gyro;
    imu.temperature = 300;
    imu.hasAcc = imu.hasGyro = true;
    return imu;
}

Extero pose(double t, const Eigen::Vector3d& position = Eigen::Vector3d(1, 2, 3)) {
    return Extero(t, fq::Transform_<double>(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix(), position),
                  1.0);
}

const Eigen::Vector3d kLevel(0, -1, 0);  // specific force of a level device at rest, in g

// Standard error sent nowhere for the lifetime of the object: the filter writes a diagnostic line
// at every corrected step.
class QuietStandardError {
public:
    QuietStandardError() : saved(std::cerr.rdbuf(&sink)) {}
    ~QuietStandardError() { std::cerr.rdbuf(saved); }

private:
    struct Sink : std::streambuf {
        int overflow(int c) override { return c; }
    } sink;
    std::streambuf* saved;
};

// Reads the protected work record and evaluates tilt_correction between two given states.
class Probe : public Imu3DofFilter {
public:
    Probe(const State& previous, const State& following) {
        state = previous;
        next = following;
    }
};

Eigen::Matrix3d expOf(const Eigen::Vector3d& v) { return w::rotation_exp(w::skew_matrixd(v)); }

// Angle in degrees between two directions.
double degreesBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b)) / kDeg;
}

// A filter initialised at t = 0 and run at 200 Hz on constant readings until `seconds`. Sample
// times are clock + t (kT0 unless given).
constexpr double kT0 = 100;

struct ConstantRun {
    Imu3DofFilter filter;
    double t = 0;
    double clock = kT0;
    QuietStandardError quiet;

    ConstantRun(const Eigen::Vector3d& acc_g, const Eigen::Vector3d& gyro, double seconds, double clock_ = kT0,
                bool shockDetection = false)
        : clock(clock_) {
        filter.setShockDetection(shockDetection);
        filter.update(pose(clock), sample(clock, acc_g, gyro));
        advance(acc_g, gyro, seconds);
    }
    void advance(const Eigen::Vector3d& acc_g, const Eigen::Vector3d& gyro, double until) {
        while (t + 0.005 <= until + 1e-9) step(acc_g, gyro);
    }
    void step(const Eigen::Vector3d& acc_g, const Eigen::Vector3d& gyro) {
        t += 0.005;
        filter.updateImu(sample(clock + t, acc_g, gyro), false);
    }
};

TEST(Imu3DofFilter, SampleOnlyStepsNeverInitialiseAndTheFirstUpdateSeedsFromGravity) {
    Imu3DofFilter filter;
    for (int i = 0; i < 5; ++i) filter.updateImu(sample(0.01 * i, kLevel), false);
    EXPECT_FALSE(filter.getState().initialized);
    EXPECT_EQ(filter.getState().t, -1);

    filter.update(pose(0.05), sample(0.05, kLevel, Eigen::Vector3d(0.1, 0, 0)));
    const State& s = filter.getState();
    EXPECT_TRUE(s.initialized);
    EXPECT_EQ(s.t, 0.05);
    EXPECT_EQ(s.initTime, 0.05);
    EXPECT_LT((s.rotation - Eigen::Matrix3d::Identity()).norm(), 1e-15);
    EXPECT_EQ(s.acc, kG * kLevel);
    EXPECT_EQ(s.gyro, Eigen::Vector3d(0.1, 0, 0));
    // The pose is not taken at initialisation.
    EXPECT_EQ(s.exteroRotation, Eigen::Matrix3d::Identity());
    EXPECT_EQ(s.exteroPosition, Eigen::Vector3d::Zero());

    const Eigen::Vector3d tilted(0.3, -0.9, 0.2);
    Imu3DofFilter other;
    other.update(pose(1), sample(1, tilted));
    EXPECT_LT((other.getState().rotation - fq::pfil::rotation_from_gravity(kG * tilted, Eigen::Vector3d::Zero())).norm(),
              1e-15);
}

// One step with the estimate tilted by 0.2° about x first, so that the tilt correction is small and
// unclamped: k_R = (ω′ − w_c) / e, and the offset law's gain from its rate.
struct Gains {
    double kR, kb;
};

Gains observeGains(ConstantRun& run, const Eigen::Vector3d& acc_g, const Eigen::Vector3d& gyro) {
    Imu3DofFilter& f = run.filter;
    f.state.rotation = f.state.rotation * expOf(Eigen::Vector3d(0.2 * kDeg, 0, 0.1 * kDeg));
    const State before = f.state;
    run.step(acc_g, gyro);
    const State& after = f.getState();

    const Eigen::Vector3d wc = after.gyro - before.gyroOffset;
    const Eigen::Matrix3d Rpred = before.rotation * expOf(0.005 * wc);
    const Eigen::Vector3d e = Probe(before, after).tilt_correction(Rpred, before.accOffset);
    const Eigen::Vector3d correction = w::decompose_skew(after.angularRateSkew) - wc;
    Eigen::Index i;
    e.cwiseAbs().maxCoeff(&i);
    EXPECT_GT(std::abs(e[i]), 1e-3);
    const double kR = correction[i] / e[i];
    EXPECT_LT((correction - kR * e).norm(), 1e-9 * (1 + e.norm()));
    wc.cwiseAbs().maxCoeff(&i);
    const double kb = wc[i] == 0 ? 0 : after.gyroOffsetRate[i] / wc[i];
    EXPECT_LT((after.gyroOffsetRate - kb * wc).norm(), 1e-15);
    return {kR, kb};
}

TEST(Imu3DofFilter, GainsFollowStillnessStaticnessAndTheAccelerometerNorm) {
    const Eigen::Vector3d slow(0, 0.6 * kDeg, 0.3 * kDeg);        // below 2°/s: may be still
    const Eigen::Vector3d turning(0, 3 * kDeg, 1 * kDeg);          // below 5°/s: slow rotation
    const Eigen::Vector3d fast(0, 8 * kDeg, 0);                    // above 5°/s
    const Eigen::Vector3d heavy = 1.1 * kLevel;                    // norm off by 0.98 m/s²
    struct Case {
        const char* what;
        Eigen::Vector3d acc, gyro;
        double seconds;
        double kR, kb;
    };
    const Case cases[] = {
        {"still for more than 0.5 s", kLevel, slow, 1.0, 1.0, 0.2},
        {"static for more than 0.2 s, turning", kLevel, turning, 0.5, 0.5, 0.005},
        {"still for less than 0.5 s, static", kLevel, slow, 0.4, 0.5, 0.005},
        {"first 0.2 s of slow turning", kLevel, turning, 0.1, 0.1, 0.0005},
        {"norm off, turning slowly", heavy, turning, 1.0, 0.001, 0.0005},
        {"norm off, turning fast", heavy, fast, 1.0, 0.001, 0},
        {"norm ok, turning fast", kLevel, fast, 1.0, 0.1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConstantRun run(c.acc, c.gyro, c.seconds);
        const Gains g = observeGains(run, c.acc, c.gyro);
        EXPECT_NEAR(g.kR, c.kR, 1e-6 * c.kR);
        EXPECT_NEAR(g.kb, c.kb, 1e-12);
    }
}

TEST(Imu3DofFilter, StillDeviceLearnsItsGyroscopeBiasWithinTheBound) {
    // A still, level device whose gyroscope reads a constant bias: the offset settles on it and the
    // orientation stays level.
    const Eigen::Vector3d bias(1.0 * kDeg, -0.5 * kDeg, 0.8 * kDeg);
    ConstantRun run(kLevel, bias, 40);
    const State& s = run.filter.getState();
    EXPECT_LT((s.gyroOffset - bias).norm(), 0.01 * bias.norm());
    EXPECT_LT(degreesBetween(s.rotation.transpose() * Eigen::Vector3d(0, -1, 0), kLevel), 0.05);

    // A step whose offset rate would carry it beyond 3°/s stops at the bound, per axis.
    Imu3DofFilter& f = run.filter;
    f.state.gyroOffsetRate = Eigen::Vector3d(100, -100, 0.1);
    run.advance(kLevel, bias, 40.01);
    const double bound = 0.05235987755982988;
    EXPECT_EQ(f.getState().gyroOffset.x(), bound);
    EXPECT_EQ(f.getState().gyroOffset.y(), -bound);
    EXPECT_LT(f.getState().gyroOffset.z(), bound);
}

TEST(Imu3DofFilter, SaturatedAxisFreezesTheOffsetsAndTheTiltCorrectionForHalfASecond) {
    const Eigen::Vector3d slow(0, 0.6 * kDeg, 0);
    ConstantRun run(kLevel, slow, 1.0);
    Imu3DofFilter& f = run.filter;
    f.state.accOffset = Eigen::Vector3d(0.01, 0.02, -0.01);
    const Eigen::Vector3d saturated(2.0, -1.0, 0);  // 19.6 m/s² > 1.99 g on x
    run.step(saturated, slow);
    const double saturationTime = run.t;
    EXPECT_EQ(f.getState().lastSaturationTime, kT0 + saturationTime);

    const State frozen = f.getState();
    while (run.t + 0.005 < saturationTime + 0.5 - 1e-9) {
        const State before = f.getState();
        testing::internal::CaptureStderr();
        run.step(kLevel, slow);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no diagnostic line
        const State& s = f.getState();
        EXPECT_EQ(s.gyroOffset, frozen.gyroOffset);
        EXPECT_EQ(s.gyroOffsetRate, frozen.gyroOffsetRate);
        EXPECT_EQ(s.accOffset, frozen.accOffset);
        EXPECT_EQ(s.angularRateSkew, frozen.angularRateSkew);
        // Gyroscope integration only.
        EXPECT_LT((s.rotation - before.rotation * expOf(0.005 * (slow - before.gyroOffset))).norm(), 1e-15);
    }
    // From 0.5 s on the filter learns again.
    run.advance(kLevel, slow, saturationTime + 0.52);
    EXPECT_NE(f.getState().angularRateSkew, frozen.angularRateSkew);
    EXPECT_NE(f.getState().accOffset, frozen.accOffset);
}

// A clock that starts at 0 learns from its first step, as one that starts at 100 s does: its first
// half second is not taken for the time after a saturation, nor, with shock detection on, its
// first 0.2 s for the time after a shock (either would freeze the offsets and the tilt correction).
TEST(Imu3DofFilter, ClockAtZeroLearnsFromItsFirstStep) {
    const Eigen::Vector3d slow(0, 0.6 * kDeg, 0);
    for (const bool shocks : {false, true}) {
        SCOPED_TRACE(shocks ? "shock detection on" : "shock detection off");
        ConstantRun at0(kLevel, slow, 0, 0.0, shocks), at100(kLevel, slow, 0, kT0, shocks);
        for (ConstantRun* run : {&at0, &at100}) run->filter.state.accOffset = Eigen::Vector3d(0.01, 0.02, -0.01);
        const State start = at0.filter.getState();
        at0.advance(kLevel, slow, 0.15);
        at100.advance(kLevel, slow, 0.15);
        const State& s0 = at0.filter.getState();
        const State& s100 = at100.filter.getState();
        EXPECT_NE(s0.accOffset, start.accOffset);
        EXPECT_LT((s0.accOffset - s100.accOffset).norm(), 1e-9);
        EXPECT_LT((s0.gyroOffset - s100.gyroOffset).norm(), 1e-9);
        EXPECT_LT((s0.angularRateSkew - s100.angularRateSkew).norm(), 1e-9);
    }
}

TEST(Imu3DofFilter, WorldAccelerationInsideTheDeadBandOnlyDecaysTheVelocity) {
    // Seeded level, then 0.2 m/s² along x in the world: inside the band of 0.3 m/s².
    const Eigen::Vector3d small(0.2 / kG, -1, 0);
    ConstantRun run(kLevel, Eigen::Vector3d::Zero(), 0.1);
    Imu3DofFilter& f = run.filter;
    f.state.velocity = Eigen::Vector3d(0.08, -0.04, 0.02);
    double speed = f.state.velocity.norm();
    for (int i = 0; i < 600; ++i) {
        run.step(small, Eigen::Vector3d::Zero());
        const State& s = f.getState();
        EXPECT_LE(s.velocity.norm(), speed) << i;
        speed = s.velocity.norm();
        EXPECT_TRUE(s.velocity.x() >= 0 && s.velocity.y() <= 0 && s.velocity.z() >= 0) << i;
    }
    EXPECT_LT(speed, 1e-4);
    EXPECT_LT(f.getState().appliedAcceleration.norm(), 1e-3);
    EXPECT_EQ(f.getState().linearAcceleration, f.getState().appliedAcceleration);

    // Beyond the band the excess is integrated.
    const Eigen::Vector3d large(2.0 / kG, -1, 0);
    ConstantRun moving(kLevel, Eigen::Vector3d::Zero(), 0.1);
    moving.advance(large, Eigen::Vector3d::Zero(), 0.6);
    EXPECT_GT(moving.filter.getState().velocity.x(), 0.5);
    EXPECT_EQ(moving.filter.getState().outputVelocity, Eigen::Vector3d::Zero());
}

TEST(Imu3DofFilter, RefusedAndOddInputs) {
    Imu3DofFilter filter;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEBUG);
        filter.update(pose(0), sample(nan, kLevel));
        filter.update(Extero(0, fq::Transform_<double>(Eigen::Matrix3d::Constant(nan), Eigen::Vector3d::Zero()), 1),
                      sample(0, kLevel));
        const std::string text = logs.text();
        EXPECT_NE(text.find("Imu3DofFilter drops an IMU sample"), std::string::npos);
        EXPECT_NE(text.find("Imu3DofFilter drops a pose"), std::string::npos);
    }
    EXPECT_FALSE(filter.getState().initialized);
    filter.update(pose(0), sample(0, kLevel));
    {
        QuietStandardError quiet;
        filter.updateImu(sample(0.01, kLevel), false);
    }
    const State reference = filter.getState();

    struct Case {
        const char* what;
        Imu imu;
        const char* line;
    };
    Imu badAcc = sample(0.02, Eigen::Vector3d(0, nan, 0));
    Imu badGyro = sample(0.02, kLevel, Eigen::Vector3d(0, 0, std::numeric_limits<double>::infinity()));
    for (const Case& c : {Case{"zero step", sample(0.01, kLevel), "null time step"},
                          Case{"non-finite accelerometer", badAcc, "drops an IMU sample"},
                          Case{"non-finite gyroscope", badGyro, "drops an IMU sample"}}) {
        wq::test::SlamConsoleCapture logs(fq::log::DEV);
        filter.updateImu(c.imu, false);
        filter.update(pose(0.02), c.imu);
        EXPECT_NE(logs.text().find(c.line), std::string::npos) << c.what;
        EXPECT_EQ(filter.getState().t, reference.t) << c.what;
        EXPECT_EQ(filter.getState().rotation, reference.rotation) << c.what;
        EXPECT_EQ(filter.getState().jerk, reference.jerk) << c.what;
    }

    // Missing flags: the ERROR line, and the step runs. A negative step runs too.
    Imu noFlags = sample(0.005, kLevel);
    noFlags.hasAcc = false;
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEV);
        filter.update(pose(0.005, Eigen::Vector3d(4, 5, 6)), noFlags);
        const std::string text = logs.text();
        EXPECT_NE(text.find("Imu3DofFilter need accelerometer and gyrometer data."), std::string::npos);
        EXPECT_NE(text.find("negative time step when update filter with IMU:  -0.005 s"), std::string::npos) << text;
    }
    EXPECT_EQ(filter.getState().t, 0.005);
    EXPECT_NEAR(filter.getState().dt, -0.005, 1e-15);
    EXPECT_EQ(filter.getState().exteroPosition, Eigen::Vector3d(4, 5, 6));
    EXPECT_TRUE(filter.getState().rotation.allFinite());
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEV);
        filter.updateImu(sample(0.0, kLevel), false);
        EXPECT_NE(logs.text().find("negative time step: -0.005"), std::string::npos);
    }
    EXPECT_EQ(filter.getState().t, 0.0);
    EXPECT_NEAR(filter.getState().temperature, 300 - 273.15, 1e-12);
}

TEST(Imu3DofFilter, CorrectedStepsWriteTheirDiagnosticLine) {
    Imu3DofFilter filter;
    filter.update(pose(kT0), sample(kT0, kLevel));
    testing::internal::CaptureStderr();
    filter.updateImu(sample(kT0 + 0.005, Eigen::Vector3d(0.01, -1, 0)), false);
    const std::string line = testing::internal::GetCapturedStderr();
    std::ostringstream offset;
    offset << filter.getState().accOffset.transpose();
    EXPECT_EQ(line.rfind("     " + offset.str() + "     ", 0), 0u) << line;
    EXPECT_NE(line.find(" >? "), std::string::npos) << line;
    EXPECT_TRUE(line.size() > 4 && (line.substr(line.size() - 4) == "  1\n" || line.substr(line.size() - 4) == "  0\n"))
        << line;
}

using wq::test::InFolder;

TEST(Imu3DofFilter, CalibrationFileCarriesOnlyItsVersion) {
    InFolder here;
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        const char* line;
    };
    for (const Case& c : {Case{"missing", nullptr, "No dynamic calibration file found."},
                          Case{"version 1", "1\n", "Dynamic calibration loaded from disk."},
                          Case{"version 3", "3\n", "Unknown dynamic calibration file version : 3"},
                          Case{"not a number", "calibration\n", "Unknown dynamic calibration file version"}}) {
        std::filesystem::remove(Imu3DofFilter::kCalibrationFile);
        if (c.content) here.folder.write(Imu3DofFilter::kCalibrationFile, c.content);
        Imu3DofFilter filter;
        wq::test::SlamConsoleCapture logs(fq::log::DEBUG);
        filter.update(pose(0), sample(0, kLevel));  // initialisation reads the file
        EXPECT_NE(logs.text().find(c.line), std::string::npos) << c.what;
        EXPECT_TRUE(filter.getState().initialized) << c.what;
        EXPECT_LT((filter.getState().rotation - Eigen::Matrix3d::Identity()).norm(), 1e-15) << c.what;
    }

    std::filesystem::remove(Imu3DofFilter::kCalibrationFile);
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEBUG);
        State().writeDynamicCalibration();
        EXPECT_NE(logs.text().find("Dynamic calibration saved to disk."), std::string::npos);
    }
    std::ifstream written(Imu3DofFilter::kCalibrationFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "1\n");

    // A folder in the file's place cannot be written.
    std::filesystem::remove(Imu3DofFilter::kCalibrationFile);
    std::filesystem::create_directory(Imu3DofFilter::kCalibrationFile);
    wq::test::SlamConsoleCapture logs(fq::log::DEBUG);
    State().writeDynamicCalibration();
    const std::string text = logs.text();
    EXPECT_NE(text.find("Cannot open dynamic calibration file."), std::string::npos);
    EXPECT_EQ(text.find("saved to disk"), std::string::npos);
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    return fields;
}

// The log's writer is created once per process under the prefix of that moment: this fixture
// removes it before and after, so the test owns the file whatever ran before in the process.
class FreshLogWriter {
public:
    explicit FreshLogWriter(const std::string& prefix) {
        forget();
        fq::log::set_csv_prefix_path(prefix);
    }
    ~FreshLogWriter() {
        fq::log::set_csv_level(0);
        forget();
    }

private:
    static void forget() {
        auto& statics = fq::log::priv::csvSaveSingleton();
        std::lock_guard<std::mutex> lock(statics.mutex);
        statics.writers.erase(fq::pfil::kLyapunovLogFile);
    }
};

TEST(Imu3DofFilter, LogRowsAtTheWritersLevelWithTheirFixedColumns) {
    wq::test::TestFolder folder;
    FreshLogWriter writer(folder.path(""));
    const std::string path = folder.path(fq::pfil::kLyapunovLogFile);
    QuietStandardError quiet;

    fq::log::set_csv_level(0);
    Imu3DofFilter off;
    off.update(pose(0), sample(0, kLevel));
    off.updateImu(sample(0.005, kLevel), false);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Level 4 is enough: the filter has no level test of its own.
    fq::log::set_csv_level(4);
    Imu3DofFilter filter;
    filter.update(pose(kT0), sample(kT0, kLevel));  // initialisation writes no row
    int steps = 0;
    for (double t = 0.005; t < 0.5; t += 0.005, ++steps) {
        const Eigen::Vector3d gyro(0.2 * kDeg, 0, 0);
        if (steps % 3 == 0) {
            filter.update(pose(kT0 + t, Eigen::Vector3d(t, -t, 2 * t)), sample(kT0 + t, kLevel, gyro));
        } else {
            filter.updateImu(sample(kT0 + t, kLevel, gyro), false);
        }
    }
    fq::log::set_csv_level(0);

    std::ifstream in(path);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), std::size_t(steps) + 1);
    EXPECT_EQ(rows[0], Imu3DofFilter::logHeader());
    const std::vector<std::string> names = split(rows[0]);
    ASSERT_EQ(names.size(), 77u);
    EXPECT_EQ(names[70], "static");
    EXPECT_EQ(names[71], "extero_std_dev_x");
    EXPECT_EQ(names[76], "z_shifted");

    bool sawStatic = false, sawMoving = false;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> v = split(rows[r]);
        ASSERT_EQ(v.size(), 77u) << r;
        const auto col = [&v](int oneBased) { return std::stod(v[std::size_t(oneBased - 1)]); };
        for (const int c : {21, 22, 23, 30, 31, 32, 42, 43, 44, 56, 57, 58, 59, 60, 61, 68, 69, 70, 72, 73, 74})
            EXPECT_EQ(col(c), 0) << "row " << r << " column " << c;
        EXPECT_EQ(col(45), 1);
        EXPECT_EQ(col(46), 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v[std::size_t(2 + k)], v[std::size_t(74 + k)]) << r;   // extero position, shifted
            EXPECT_EQ(v[std::size_t(46 + k)], v[std::size_t(49 + k)]) << r;  // rotation, handed out
        }
        EXPECT_TRUE(v[70] == "0" || v[70] == "1") << v[70];
        (v[70] == "1" ? sawStatic : sawMoving) = true;
    }
    EXPECT_TRUE(sawStatic && sawMoving);  // static after 0.2 s
    // The last row: time, extero position of the last pose, the state's orientation and offsets.
    const std::vector<std::string> last = split(rows.back());
    const State& s = filter.getState();
    EXPECT_EQ(std::stod(last[0]), s.t);
    const Eigen::Vector3d euler = w::rotation_to_euler(s.rotation);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(std::stod(last[std::size_t(46 + k)]), euler[k], 1e-15);
        EXPECT_NEAR(std::stod(last[std::size_t(64 + k)]), s.gyroOffset[k], 1e-15);
        EXPECT_NEAR(std::stod(last[std::size_t(61 + k)]), w::decompose_skew(s.angularRateSkew)[k], 1e-15);
    }
}

// The tilt of an estimated body-to-world rotation R (world y down) against the ground truth's
// body-to-world rotation (world z up), in degrees: the angle between the up directions in the body.
double tiltDegrees(const Eigen::Matrix3d& R, const Eigen::Matrix3d& truth) {
    return degreesBetween(R.transpose() * Eigen::Vector3d(0, -1, 0), truth.transpose() * Eigen::Vector3d::UnitZ());
}

struct ImuRow {
    double t;
    Eigen::Vector3d gyro, acc;  // rad/s, m/s²
};

std::vector<ImuRow> readImu(const std::filesystem::path& mav0) {
    std::vector<ImuRow> rows;
    std::ifstream in(mav0 / "imu0" / "data.csv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> v = split(line);
        if (v.size() < 7) continue;
        rows.push_back({std::stoll(v[0]) * 1e-9, Eigen::Vector3d(std::stod(v[1]), std::stod(v[2]), std::stod(v[3])),
                        Eigen::Vector3d(std::stod(v[4]), std::stod(v[5]), std::stod(v[6]))});
    }
    return rows;
}

TEST(Imu3DofFilterData, SyntheticSequenceKeepsTheTiltBetterThanTheGyroscopeAlone) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "synthetic sequence missing: " << mav0;
    const wq::test::EurocGroundTruth gt = wq::test::EurocGroundTruth::read(mav0);
    const std::vector<ImuRow> imu = readImu(mav0);
    ASSERT_GT(imu.size(), 5000u);

    QuietStandardError quiet;
    Imu3DofFilter filter;
    Eigen::Quaterniond gyroOnly;
    double sumFilter = 0, sumGyro = 0, restTilt = -1, restVsStatic = -1, staticTilt = -1;
    Eigen::Vector3d restForce = Eigen::Vector3d::Zero();
    int count = 0;
    for (std::size_t i = 0; i < imu.size(); ++i) {
        const Imu s = sample(imu[i].t, imu[i].acc / kG, imu[i].gyro);
        if (i == 0) {
            filter.update(pose(s.t), s);
            gyroOnly = Eigen::Quaterniond(filter.getState().rotation);
            continue;
        }
        filter.updateImu(s, false);
        const double dt = imu[i].t - imu[i - 1].t;
        const Eigen::Vector3d& w = imu[i].gyro;
        gyroOnly = (gyroOnly * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * dt, w.normalized()))).normalized();
        if (imu[i].t < gt.begin_time() || imu[i].t > gt.end_time()) continue;
        const Eigen::Matrix3d truth = gt.pose_at(imu[i].t).R;
        const double tilt = tiltDegrees(filter.getState().rotation, truth);
        if (imu[i].t < imu[0].t + 1.5) restForce += imu[i].acc;
        if (restTilt < 0 && imu[i].t >= imu[0].t + 1.5) {
            // The end of the rest, against the truth and against the textbook static estimate (the
            // normalised mean specific force of the rest), which carries the accelerometer's bias.
            restTilt = tilt;
            const Eigen::Vector3d up = filter.getState().rotation.transpose() * Eigen::Vector3d(0, -1, 0);
            restVsStatic = degreesBetween(up, restForce);
            staticTilt = degreesBetween(restForce, truth.transpose() * Eigen::Vector3d::UnitZ());
        }
        sumFilter += tilt * tilt;
        const double gyroTilt = tiltDegrees(gyroOnly.toRotationMatrix(), truth);
        sumGyro += gyroTilt * gyroTilt;
        ++count;
    }
    const double rmsFilter = std::sqrt(sumFilter / count), rmsGyro = std::sqrt(sumGyro / count);
    RecordProperty("tilt_at_rest_end_deg", std::to_string(restTilt));
    RecordProperty("tilt_rms_deg", std::to_string(rmsFilter));
    RecordProperty("gyro_only_tilt_rms_deg", std::to_string(rmsGyro));
    std::printf("synthetic: at the end of the rest the tilt is %.3f deg (static estimate %.3f deg, filter to static "
                "estimate %.3f deg); RMS %.3f deg, gyroscope alone %.3f deg\n",
                restTilt, staticTilt, restVsStatic, rmsFilter, rmsGyro);
    // The sequence's accelerometer bias alone tilts the resting specific force by about 0.7° from
    // the truth, so no accelerometer-based estimate is within 0.5° of the truth there: the filter
    // is held to 0.5° of the static estimate and to no worse than that estimate against the truth.
    EXPECT_GE(restTilt, 0);
    EXPECT_LT(restVsStatic, 0.5);
    EXPECT_LE(restTilt, staticTilt);
    EXPECT_LE(rmsFilter, 0.5 * rmsGyro);
    EXPECT_LE(rmsFilter, 3.0);
}

TEST(Imu3DofFilterData, EurocExcerptUpDirectionAgreesWithTheStaticEstimate) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocGroundTruth gt = wq::test::EurocGroundTruth::read(mav0);
    const std::vector<ImuRow> rows = readImu(mav0);
    std::vector<ImuData> samples;
    for (const ImuRow& r : rows) {
        ImuData d;
        d.time = r.t;
        d.gyro = r.gyro;
        d.accel = r.acc / kG;
        samples.push_back(d);
    }
    // The gyroscope bias the ground truth shows: mean rate minus the ground truth's own rate.
    const Eigen::Vector3d bias = wq::test::estimate_euroc_biases(gt, samples, kG).gyro;

    QuietStandardError quiet;
    Imu3DofFilter filter;
    const double from = gt.end_time() - 2.0;
    Eigen::Vector3d meanForce = Eigen::Vector3d::Zero();
    std::vector<std::pair<double, Eigen::Vector3d>> ups;  // time, filter's up in the body
    for (std::size_t i = 0; i < rows.size() && rows[i].t <= gt.end_time(); ++i) {
        const Imu s = sample(rows[i].t, rows[i].acc / kG, rows[i].gyro - bias);
        if (i == 0) {
            filter.update(pose(s.t), s);
        } else {
            filter.updateImu(s, false);
        }
        if (rows[i].t >= from) {
            meanForce += rows[i].acc;
            ups.emplace_back(rows[i].t, filter.getState().rotation.transpose() * Eigen::Vector3d(0, -1, 0));
        }
    }
    ASSERT_GT(ups.size(), 300u);
    const Eigen::Vector3d staticUp = meanForce.normalized();
    double worstStatic = 0, worstTruth = 0, accelTruth = 0;
    for (const auto& [t, up] : ups) {
        const Eigen::Vector3d truthUp = gt.pose_at(t).R.transpose() * Eigen::Vector3d::UnitZ();
        worstStatic = std::max(worstStatic, degreesBetween(up, staticUp));
        worstTruth = std::max(worstTruth, degreesBetween(up, truthUp));
        accelTruth = std::max(accelTruth, degreesBetween(staticUp, truthUp));
    }
    RecordProperty("up_vs_static_deg", std::to_string(worstStatic));
    RecordProperty("up_vs_truth_deg", std::to_string(worstTruth));
    std::printf("EuRoC excerpt, last 2 s: up within %.3f deg of the mean specific force, %.3f deg of the ground "
                "truth (the specific force itself %.3f deg)\n",
                worstStatic, worstTruth, accelTruth);
    EXPECT_LT(worstStatic, 1.0);
    EXPECT_LT(worstTruth, 3.5);
}

}  // namespace
