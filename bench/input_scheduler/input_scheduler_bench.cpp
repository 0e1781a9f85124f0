// The SLAM input path per IMU sample: one Scheduler add + get_next_datatype + imu hand-out,
// against a bare std::mutex + std::deque push and pop of the same record; descriptor scores in
// ns per call: compare against Eigen's dot over the norms, compareBinary against OpenCV's
// Hamming norm of the same 32 bytes.
#include "bench/imu_queue_reference.h"
#include "slam/core/descriptor_facd.h"
#include "slam/input/scheduler.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <deque>
#include <mutex>
#include <random>
#include <vector>

namespace {

void BM_SchedulerImuRoundTrip(benchmark::State& state) {
    fq::StreamStatus status;
    std::mutex status_mutex;
    BadTimeStampGuard get("GET"), imu("IMU"), frame("FRAME"), landmarks("LANDMARKS"), tof("TOF"),
        rgb("RGB"), ir("IR"), cloud("CLOUD");
    // No wait for a frame set, so every call hands the sample out (the NOP pause never runs).
    Scheduler s(false, false, nullptr, status, status_mutex, get, imu, frame, landmarks, tof, rgb, ir,
                cloud, false);
    ImuData sample, out;
    double t = 0.0;
    for (auto _ : state) {
        sample.time = t;
        t += 0.001;
        s.add(nullptr, sample);
        benchmark::DoNotOptimize(s.get_next_datatype());
        s.imu(out);
        benchmark::DoNotOptimize(out.time);
    }
}
BENCHMARK(BM_SchedulerImuRoundTrip);

void BM_MutexDequeImuRoundTrip(benchmark::State& state) { mutex_deque_imu_round_trip(state); }
BENCHMARK(BM_MutexDequeImuRoundTrip);

constexpr int kPairs = 1024;

struct FloatPairs {
    std::vector<w::DescriptorFACD, Eigen::aligned_allocator<w::DescriptorFACD>> a, b;
    std::vector<Eigen::Matrix<float, 16, 1>, Eigen::aligned_allocator<Eigen::Matrix<float, 16, 1>>> ea, eb;
    FloatPairs() {
        std::mt19937 rng(1);
        std::normal_distribution<float> n(0.0f, 40.0f);
        for (int i = 0; i < kPairs; ++i) {
            std::array<float, 16> x, y;
            for (int k = 0; k < 16; ++k) {
                x[k] = n(rng);
                y[k] = n(rng);
            }
            a.emplace_back(x);
            b.emplace_back(y);
            ea.emplace_back(Eigen::Map<const Eigen::Matrix<float, 16, 1>>(x.data()));
            eb.emplace_back(Eigen::Map<const Eigen::Matrix<float, 16, 1>>(y.data()));
        }
    }
};

struct BinaryPairs {
    std::vector<w::DescriptorFACD, Eigen::aligned_allocator<w::DescriptorFACD>> a, b;
    std::vector<cv::Mat> ma, mb;
    BinaryPairs() {
        std::mt19937 rng(2);
        std::uniform_int_distribution<int> u(-32768, 32767);
        for (int i = 0; i < kPairs; ++i) {
            std::array<std::int16_t, 16> x, y;
            for (int k = 0; k < 16; ++k) {
                x[k] = std::int16_t(u(rng));
                y[k] = std::int16_t(u(rng));
            }
            a.emplace_back(x, true);
            b.emplace_back(y, true);
            ma.push_back(cv::Mat(1, 32, CV_8U, a.back().bits.data()).clone());
            mb.push_back(cv::Mat(1, 32, CV_8U, b.back().bits.data()).clone());
        }
    }
};

void BM_DescriptorCompare(benchmark::State& state) {
    static const FloatPairs p;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.a[i].compare(p.b[i]));
        i = (i + 1) & (kPairs - 1);
    }
}
BENCHMARK(BM_DescriptorCompare);

void BM_EigenDotOverNorms(benchmark::State& state) {
    static const FloatPairs p;
    int i = 0;
    for (auto _ : state) {
        // The norms are stored in the descriptor record, so the reference reads them too.
        benchmark::DoNotOptimize(p.ea[i].dot(p.eb[i]) / (p.a[i].norm * p.b[i].norm));
        i = (i + 1) & (kPairs - 1);
    }
}
BENCHMARK(BM_EigenDotOverNorms);

void BM_DescriptorCompareBinary(benchmark::State& state) {
    static const BinaryPairs p;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.a[i].compareBinary(p.b[i]));
        i = (i + 1) & (kPairs - 1);
    }
}
BENCHMARK(BM_DescriptorCompareBinary);

void BM_OpenCvHamming(benchmark::State& state) {
    static const BinaryPairs p;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::norm(p.ma[i], p.mb[i], cv::NORM_HAMMING));
        i = (i + 1) & (kPairs - 1);
    }
}
BENCHMARK(BM_OpenCvHamming);

}  // namespace
