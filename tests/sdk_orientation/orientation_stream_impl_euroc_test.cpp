// The orientation stream end to end on a real recording: the EuRoC excerpt's IMU samples of the
// camera window sent as HID IMU reports of an emulated device, with an offset-form IMU calibration
// in its flash, against the window's mean specific force and the recording's ground truth.
#include "sdk/sensors/orientation_stream_impl.h"

#include "tests/sdk_orientation/orientation_fixture.h"
#include "tests/support/euroc_csv.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/shared_data.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <vector>

namespace wq::test {
namespace {

constexpr double kG = 9.80665;
constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr std::int64_t kDeviceStart_us = 1000000;

struct CsvSample {
    double t = 0;  // s
    Eigen::Vector3d gyro, accel;  // rad/s, m/s²
};

double angleBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b));
}

// Tilt figures of one run: the body's down direction as the stream gives it, against the window's
// mean specific force and against the ground truth.
struct Tilt {
    std::size_t records = 0;
    double worstToForce = 0, worstToTruth = 0, endToForce = 0;
};

class OrientationEuroc : public OrientationFixture {
protected:
    InFolder here;  // no calibration file yet: the filters start from zero offsets

    // Sends the samples as reports of a device whose flash holds an identity calibration with
    // `gyroBias`; returns the figures of its orientation records.
    Tilt run(const std::string& serial, const std::vector<CsvSample>& samples, const Eigen::Vector3d& gyroBias,
             const EurocGroundTruth& truth, const Eigen::Vector3d& meanDown) {
        DriverSpec spec;
        spec.serial = serial;
        bringUpDevice(identityCalibration(gyroBias), spec);
        std::vector<Imu> decoded;
        const int imuId = imu()->registerCallback([&](const Imu& s) {
            if (decoded.empty()) decoded.push_back(s);
        });
        std::vector<Orientation> records;
        orientation()->registerCallback([&](const Orientation& o) { records.push_back(o); });
        EXPECT_TRUE(orientation()->start());
        for (const CsvSample& s : samples) {
            DeviceSample d;
            d.time_us = static_cast<uint32_t>(kDeviceStart_us + std::llround((s.t - samples[0].t) * 1e6));
            d.accel_g = s.accel / kG;
            d.gyro = s.gyro;
            d.temperature_K = 298.15f;
            feed(imuReport(d));
        }
        EXPECT_TRUE(orientation()->stop());
        imu()->unregisterCallback(imuId);

        // The first sample as decoded: the CSV's, less the calibration's gyro bias, in single precision.
        EXPECT_FALSE(decoded.empty());
        if (!decoded.empty()) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(decoded[0].accel[i], samples[0].accel[i], 2e-5);
                EXPECT_NEAR(decoded[0].gyro[i], samples[0].gyro[i] - gyroBias[i], 1e-7);
            }
        }

        Tilt tilt;
        tilt.records = records.size();
        for (const Orientation& o : records) {
            const double t = samples[0].t + (o.edgeTimestampUs - kDeviceStart_us) * 1e-6;
            const Eigen::Vector3d down(o.rotation()[3], o.rotation()[4], o.rotation()[5]);
            tilt.endToForce = angleBetween(down, meanDown);
            if (t < samples[0].t + 1.0 || t < truth.begin_time() || t > truth.end_time()) continue;
            // The ground truth's world has z up: its down direction in the body.
            const Eigen::Vector3d truthDown = truth.pose_at(t).R.transpose() * Eigen::Vector3d(0, 0, -1);
            tilt.worstToForce = std::max(tilt.worstToForce, angleBetween(down, meanDown));
            tilt.worstToTruth = std::max(tilt.worstToTruth, angleBetween(down, truthDown));
        }
        return tilt;
    }
};

TEST_F(OrientationEuroc, TiltFollowsGravityWithTheCalibrationAndDriftsWithout) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const auto images = wq::euroc::read_image_list(mav0 / "cam0" / "data.csv");
    ASSERT_FALSE(images.empty());
    std::vector<CsvSample> samples;
    for (const EurocCsvRow& row : read_euroc_csv(mav0 / "imu0" / "data.csv", 6)) {
        if (row.t_ns < images.front().t_ns || row.t_ns > images.back().t_ns) continue;
        const auto& v = row.values;
        samples.push_back({row.t_ns * 1e-9, Eigen::Vector3d(v[0], v[1], v[2]), Eigen::Vector3d(v[3], v[4], v[5])});
    }
    ASSERT_EQ(samples.size(), 941u);
    const EurocGroundTruth truth = EurocGroundTruth::read(mav0);

    Eigen::Vector3d meanForce = Eigen::Vector3d::Zero(), firstSecondRate = Eigen::Vector3d::Zero();
    int firstSecond = 0;
    for (const CsvSample& s : samples) {
        meanForce += s.accel;
        if (s.t < samples[0].t + 1.0) {
            firstSecondRate += s.gyro;
            ++firstSecond;
        }
    }
    meanForce /= static_cast<double>(samples.size());
    firstSecondRate /= firstSecond;
    EXPECT_LT((firstSecondRate - Eigen::Vector3d(-0.0013, 0.0199, 0.0790)).norm(), 5e-4);
    const Eigen::Vector3d meanDown = -meanForce.normalized();

    // What lies between the mean specific force and the ground truth's down direction.
    double forceToTruth = 0;
    for (const GroundTruthState& g : truth.states()) {
        const Eigen::Vector3d truthDown = g.q.toRotationMatrix().transpose() * Eigen::Vector3d(0, 0, -1);
        forceToTruth = std::max(forceToTruth, angleBetween(meanDown, truthDown));
    }

    const Tilt calibrated = run("EUROC-CAL", samples, firstSecondRate, truth, meanDown);
    EXPECT_EQ(calibrated.records, samples.size());
    EXPECT_LT(calibrated.worstToForce, 0.5 * kDeg);
    EXPECT_LT(calibrated.worstToTruth, 3.5 * kDeg);

    // Without the calibration the 4.5°/s gyro bias outruns the correction's 0.5°/s.
    const Tilt raw = run("EUROC-RAW", samples, Eigen::Vector3d::Zero(), truth, meanDown);
    EXPECT_EQ(raw.records, samples.size());
    EXPECT_GT(raw.endToForce, 10 * kDeg);

    std::printf("EuRoC tilt with calibration: %.3f deg from the mean specific force, %.3f deg from the ground "
                "truth (which lies %.3f deg from the mean specific force); without calibration %.2f deg at the end\n",
                calibrated.worstToForce / kDeg, calibrated.worstToTruth / kDeg, forceToTruth / kDeg,
                raw.endToForce / kDeg);
}

}  // namespace
}  // namespace wq::test
