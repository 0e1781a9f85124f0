// The pose fusion filters' foundations, single thread. Ratios (ours / reference) are the closing
// figures:
// - the gyro filter's state over a full 100-sample ring against a plain Eigen integration of the
//   same samples (Quaterniond times AngleAxisd, normalised at each step);
// - one look-up table update plus one get, ns;
// - a calibration store write plus reload against writing and reading the same numbers with a
//   plain std::ofstream / std::ifstream.
#include "slam/filters/dynamic_calibration_storage.h"
#include "slam/filters/gyro_filter.h"
#include "slam/filters/look_up_table.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<ImuData> ringSamples() {
    std::vector<ImuData> samples;
    for (int i = 1; i <= 100; ++i) {
        ImuData s;
        s.time = 0.005 * i;
        s.gyro = Eigen::Vector3d(0.3 * std::sin(0.1 * i), -0.2, 0.5 * std::cos(0.07 * i));
        samples.push_back(s);
    }
    return samples;
}

void BM_GyroFilterFullRing(benchmark::State& state) {
    w::GyroFilter filter([] { return 0.5; });
    filter.update_extero(w::PoseT(fq::Transform_<double>(), 0.0), 1.0, false);
    for (const ImuData& s : ringSamples()) filter.update_imu(s);
    for (auto _ : state) {
        const auto s = filter.getStateAt(0.502);
        benchmark::DoNotOptimize(s.pose.R.data());
    }
}
BENCHMARK(BM_GyroFilterFullRing);

void BM_EigenQuaternionIntegration(benchmark::State& state) {
    const std::vector<ImuData> samples = ringSamples();
    for (auto _ : state) {
        Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
        double c = 0;
        for (const ImuData& s : samples) {
            const double angle = s.gyro.norm() * (s.time - c);
            q = q * Eigen::Quaterniond(Eigen::AngleAxisd(angle, s.gyro.normalized()));
            q.normalize();
            c = s.time;
        }
        const Eigen::Vector3d& w = samples.back().gyro;
        q = q * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * (0.502 - c), w.normalized()));
        q.normalize();
        const Eigen::Matrix3d R = q.toRotationMatrix();
        benchmark::DoNotOptimize(R.data());
    }
}
BENCHMARK(BM_EigenQuaternionIntegration);

void BM_LookUpTableUpdateGet(benchmark::State& state) {
    fq::pfil::LookUpTable table(0, 0.5, 161, 0, -0.5, 0.5, 0.1, 0.001);
    // A few observed cells, as after some minutes of a run: unset cells are predicted on reads.
    for (double t : {20.0, 35.0, 50.0}) table.update(t, 0.01, 0.05, 1);
    double t = 20;
    for (auto _ : state) {
        table.update(t, 0.02, 0.05, 1);
        benchmark::DoNotOptimize(table.get(t + 7.25));
        t = t >= 60 ? 20 : t + 0.5;
    }
}
BENCHMARK(BM_LookUpTableUpdateGet);

struct StoreFixture {
    std::string dir = (std::filesystem::temp_directory_path() / ("wq-bench-filters-" + std::to_string(::getpid()))).string();
    fq::pfil::DynamicCalibrationStorage store{"bench-device", dir};
    StoreFixture() {
        std::filesystem::create_directories(dir);
        fq::pfil::DynamicCalibrationStorage::Points list;
        for (int i = 0; i < 16; ++i) list.push_back({5.0 * i, 0.001 * std::sin(i), 1e-8 * (i + 1)});
        store.setGyroOffset(list, list, list);
        store.setAccOffset(list, list, list);
        store.setExtR(3, Eigen::AngleAxisd(0.01, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix());
    }
    ~StoreFixture() { std::filesystem::remove_all(dir); }
};

void BM_CalibrationStoreWriteReload(benchmark::State& state) {
    StoreFixture f;
    fq::pfil::DynamicCalibrationStorage reader("bench-device", f.dir);
    for (auto _ : state) {
        if (!f.store.write() || !reader.reload()) state.SkipWithError("store failed");
    }
}
BENCHMARK(BM_CalibrationStoreWriteReload);

// The same 6 × 16 points, tag and rotation written with 17 digits and read back with plain
// streams, in place (no temporary file, no checks).
void BM_PlainStreamWriteRead(benchmark::State& state) {
    StoreFixture f;
    fq::pfil::DynamicCalibrationStorage::Points x, y, z;
    f.store.getGyroOffset(x, y, z);
    int tag;
    Eigen::Matrix3d R;
    f.store.getExtR(tag, R);
    const std::string path = f.dir + "/plain.txt";
    std::vector<double> back(6 * 16 * 3 + 9);
    for (auto _ : state) {
        {
            std::ofstream out(path);
            out.precision(17);
            out << 3 << "\n";
            for (int l = 0; l < 6; ++l) {
                out << x.size() << "\n";
                for (const auto& p : x) out << p.abscissa << " " << p.value << " " << p.variance << "\n";
            }
            out << tag << "\n";
            for (int i = 0; i < 9; ++i) out << R.data()[i] << " ";
            out << "\n";
        }
        std::ifstream in(path);
        int version, count, t;
        in >> version;
        std::size_t k = 0;
        for (int l = 0; l < 6; ++l) {
            in >> count;
            for (int i = 0; i < 3 * count; ++i) in >> back[k++];
        }
        in >> t;
        for (int i = 0; i < 9; ++i) in >> back[k++];
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_PlainStreamWriteRead);

}  // namespace
