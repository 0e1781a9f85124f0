// apply_calibration per IMU sample for each model, called through the base interface as the
// SDK's HID reader thread does, against a hand-written Eigen baseline doing the same products.
#include "slam/calibration/imu_calibration_ext.h"
#include "slam/calibration/imu_calibration_offset.h"
#include "slam/calibration/imu_calibration_tarvo.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

// Standard gravity in m/s², used by baseline_tarvo to move between g and m/s².
constexpr double kG = 9.80665;

// The values drift with the index so that successive calls see different input. The count is a
// power of two because the run loops wrap their index with & 63.
std::array<fq::Imu, 64> make_samples() {
    std::array<fq::Imu, 64> samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double s = double(i) * 0.01;
        fq::Imu& imu = samples[i];
        imu.accel[0] = 0.01 + s;
        imu.accel[1] = -0.98 + s;
        imu.accel[2] = 0.05 - s;
        imu.gyro[0] = 0.1 * s;
        imu.gyro[1] = -0.02;
        imu.gyro[2] = 0.3 - s;
        imu.timestamp = s;
        imu.id = std::int64_t(i);
    }
    return samples;
}

const std::array<fq::Imu, 64> kSamples = make_samples();

// Model values shared by the library model and its baseline.
const Matrix3d kM1 =
    (Matrix3d() << 1.01, 0.02, -0.03, 0.0, 0.98, 0.05, 0.0, 0.0, 1.02).finished();
const Matrix3d kM2 =
    (Matrix3d() << 0.99, -0.01, 0.015, 0.025, 1.03, -0.035, 0.045, -0.055, 0.97).finished();
const Vector3d kB1(0.01, -0.02, 0.03);
const Vector3d kB2(0.001, -0.002, 0.0005);

// The buffer is filled as 32-bit floats: indices 0 to 8 hold kM1 by rows, 9 to 11 kB1, 14 to 22
// kM2 and 23 to 25 kB2. For example kM1(1, 2) = 0.05 goes to index 5, byte 20. Starting from the
// model's own buffer keeps whatever it holds at the other indices.
std::shared_ptr<fq::ImuCalibration> offset_model() {
    auto m = std::make_shared<fq::ImuCalibrationOffset>();
    fq::ImuCalibrationBuffer b = m->buffer();
    auto put = [&](std::size_t index, double v) {
        const float f = float(v);
        std::memcpy(b.data() + 4 * index, &f, 4);  // little-endian host
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            put(std::size_t(3 * r + c), kM1(r, c));
            put(std::size_t(14 + 3 * r + c), kM2(r, c));
        }
    for (int i = 0; i < 3; ++i) {
        put(std::size_t(9 + i), kB1[i]);
        put(std::size_t(23 + i), kB2[i]);
    }
    // The values were written to a local buffer, so the model takes them up only through this
    // call.
    m->init_from_buffer(b);
    return m;
}

std::shared_ptr<fq::ImuCalibration> ext_model() {
    fq::ImuCalibrationExt::RawStructure r;
    // Six values give a lower triangle row by row: 1.01, then 0 and 0.98, then 0, 0 and 1.02, the
    // lower part of kM1. DwL holds the lower part of kM2 in the same order.
    r.DaL = {1.01f, 0.0f, 0.98f, 0.0f, 0.0f, 1.02f};
    r.DwL = {0.99f, 0.025f, 1.03f, 0.045f, -0.055f, 0.97f};
    // AngleAxis requires a unit axis, hence the normalisation. The quaternion is then stored with
    // w last, whereas Eigen's four-value constructor takes w first.
    const Eigen::Quaternionf q(Eigen::AngleAxisf(0.1f, Eigen::Vector3f(1, 2, 3).normalized()));
    r.Rw[0] = q.x();
    r.Rw[1] = q.y();
    r.Rw[2] = q.z();
    r.Rw[3] = q.w();
    for (int i = 0; i < 9; ++i) r.Aw[i] = 1e-4f * float(i);
    for (int i = 0; i < 3; ++i) {
        r.accel_bias[i] = float(kB1[i]);
        r.gyro_bias[i] = float(kB2[i]);
    }
    auto m = std::make_shared<fq::ImuCalibrationExt>();
    m->init(r);
    return m;
}

// This layout uses 8-byte doubles and stores matrices by columns, unlike offset_model: i % 3 is
// the row and i / 3 the column. So i = 3 puts kM1(0, 1) = 0.02 at byte 32. Bytes 0 to 7 and 272 to
// 279 stay zero.
std::shared_ptr<fq::ImuCalibration> tarvo_model() {
    fq::ImuCalibrationBuffer b(280, 0);
    auto put = [&](std::size_t at, double v) { std::memcpy(b.data() + at, &v, 8); };
    for (int i = 0; i < 9; ++i) {
        put(8 + 8 * std::size_t(i), kM1(i % 3, i / 3));
        put(80 + 8 * std::size_t(i), kM2(i % 3, i / 3));
        put(152 + 8 * std::size_t(i), Matrix3d::Identity()(i % 3, i / 3));
    }
    for (int i = 0; i < 3; ++i) {
        put(224 + 8 * std::size_t(i), kB1[i]);
        put(248 + 8 * std::size_t(i), kB2[i]);
    }
    auto m = std::make_shared<fq::ImuCalibrationTarvo>();
    m->init_from_buffer(b);
    return m;
}

// Baselines: the same products on Vector3d, as a plain (non-inlined) function.
struct Baseline {
    Matrix3d M1, M2;
    Matrix3d M3;  // Aw of the extended model, Rbg of the device variant
    Vector3d b1, b2;
};

// The sample arrives by value and the maps write into that copy, so kSamples is unchanged and the
// time and id pass through. Eigen evaluates a matrix product into a temporary before assigning,
// which allows the same vector on both sides.
__attribute__((noinline)) fq::Imu baseline_offset(const Baseline& p, fq::Imu imu) {
    Eigen::Map<Vector3d> a(imu.accel), w(imu.gyro);
    a = p.M1 * (a - p.b1);
    w = p.M2 * (w - p.b2);
    return imu;
}

__attribute__((noinline)) fq::Imu baseline_ext(const Baseline& p, fq::Imu imu) {
    Eigen::Map<Vector3d> a(imu.accel), w(imu.gyro);
    // The triangular view ignores the entries of kM1 above the diagonal, in line with the six
    // values ext_model passes.
    a = p.M1.triangularView<Eigen::Lower>() * (a - p.b1);
    // This has to follow the line above, since the gyro correction uses the calibrated
    // acceleration and not the raw one.
    w = p.M2 * (w - p.M3 * a - p.b2);
    return imu;
}

__attribute__((noinline)) fq::Imu baseline_tarvo(const Baseline& p, fq::Imu imu) {
    Eigen::Map<Vector3d> a(imu.accel), w(imu.gyro);
    // The bias is subtracted in m/s² and the result returned to g. A bias of 0.01 thus shifts the
    // input by 0.01 / 9.80665, about 0.00102 g.
    a = p.M1 * (kG * a - p.b1) / kG;
    // The parentheses make the product of the two matrices part of the work for each sample.
    w = (p.M3 * p.M2) * (w - p.b2);
    return imu;
}

// The pointer to the base type keeps the call going through the interface for each model.
void run_model(benchmark::State& state, const std::shared_ptr<fq::ImuCalibration>& model) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model->apply_calibration(kSamples[i++ & 63]));
    }
}

void run_baseline(benchmark::State& state, fq::Imu (*f)(const Baseline&, fq::Imu)) {
    // One parameter set serves all three baselines; baseline_offset does not read M3.
    const Baseline p{kM1, kM2, Matrix3d::Identity() * 1e-3, kB1, kB2};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(p, kSamples[i++ & 63]));
    }
}

// The model is built as an argument, before the timed loop begins, so its set-up is not measured.
void BM_apply_offset(benchmark::State& state) { run_model(state, offset_model()); }
void BM_baseline_offset(benchmark::State& state) { run_baseline(state, baseline_offset); }
void BM_apply_ext(benchmark::State& state) { run_model(state, ext_model()); }
void BM_baseline_ext(benchmark::State& state) { run_baseline(state, baseline_ext); }
void BM_apply_tarvo(benchmark::State& state) { run_model(state, tarvo_model()); }
void BM_baseline_tarvo(benchmark::State& state) { run_baseline(state, baseline_tarvo); }

BENCHMARK(BM_apply_offset);
BENCHMARK(BM_baseline_offset);
BENCHMARK(BM_apply_ext);
BENCHMARK(BM_baseline_ext);
BENCHMARK(BM_apply_tarvo);
BENCHMARK(BM_baseline_tarvo);

}  // namespace
