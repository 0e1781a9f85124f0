// Cost per payload of the neural-network result decoders, on the thread that also carries the
// stereo stream: the human pose decoder on two skeletons against the bicubic resize of its 56 maps
// alone, and the grid detector on a few boxes and on its worst case (every score passes, so every
// anchor and class becomes a detection and the suppression compares them pairwise).
#include "tests/support/cnn_tensors.h"
#include "transport/vsc/src/human_openpose.h"
#include "transport/vsc/src/vsc_private.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using wq::test::cnn::Bytes;

void ignoreObjects(std::vector<FqSlam::object>) {}

// An engine decoding with a descriptor of the given type, results scaled to 640 × 400.
struct Decoder {
    FqSlam::VSC_Private engine;

    explicit Decoder(const std::string& type) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("wq-bench-vsc-nn-" + std::to_string(::getpid()) + ".json");
        std::ofstream(path) << R"({"version": 1, "type": ")" << type
                            << R"(", "threshold": 0.5, "classes": ["a", "b", "c", "d", "e", "f", "g", "h", "i"]})";
        std::cout.setstate(std::ios::failbit);
        std::cerr.setstate(std::ios::failbit);
        engine.setCNNDescriptor(path.string());
        std::cout.clear();
        std::cerr.clear();
        std::filesystem::remove(path);
        engine.m_cnn_signal.connect(&ignoreObjects);
        engine.m_cnn_source = 0;
        engine.setCnnSourceSize({640, 400});
    }

    std::size_t decode(const Bytes& data) {
        engine.parseCNN(data.data(), static_cast<unsigned>(data.size()), 0);
        return engine.m_cnn_queue.pop().size();
    }

    // Decodes the payload once per iteration; the counter holds the objects of one payload.
    void run(benchmark::State& state, const Bytes& data, const char* counter) {
        std::size_t objects = 0;
        for (auto _ : state) {
            objects = decode(data);
        }
        state.counters[counter] = static_cast<double>(objects);
    }
};

void BM_PoseTwoSkeletons(benchmark::State& state) {
    Decoder decoder("openpose");
    decoder.run(state, wq::test::cnn::halves(wq::test::cnn::twoSkeletons().values), "poses");
}
BENCHMARK(BM_PoseTwoSkeletons)->Unit(benchmark::kMicrosecond);

// A payload made to hold as many peaks as the maps allow: every heat map seeded noise (hundreds
// of peaks each before the cap), every affinity map 1.0 so that many limbs pass. The decoder keeps
// 64 peaks per map, so a payload costs a bounded time on the USB event thread whatever the device
// sends; run pinned to one core (taskset -c N) with OPENCV_FOR_THREADS_NUM=1 for the one-core
// figure.
void BM_PoseCrowdedNoise(benchmark::State& state) {
    wq::test::cnn::PoseTensor tensor;
    cv::RNG random(20261218);
    for (int k = 0; k < 18; ++k) {
        cv::Mat map = tensor.heatMap(k);
        random.fill(map, cv::RNG::UNIFORM, 0.0f, 1.0f);
    }
    for (int m = 0; m < 38; ++m) {
        tensor.pafMap(m).setTo(1.0f);
    }
    Decoder decoder("openpose");
    decoder.run(state, wq::test::cnn::halves(tensor.values), "poses");
}
BENCHMARK(BM_PoseCrowdedNoise)->Unit(benchmark::kMillisecond);

void BM_PoseResizeOnly(benchmark::State& state) {
    const auto tensor = wq::test::cnn::twoSkeletons();
    std::vector<cv::Mat> maps;
    for (int m = 0; m < 56; ++m) {
        maps.push_back(cv::Mat(32, 57, CV_32F, const_cast<float*>(tensor.values.data()) + std::size_t(m) * 32 * 57).clone());
    }
    std::vector<cv::Mat> resized(56);
    for (auto _ : state) {
        for (int m = 0; m < 56; ++m) {
            cv::resize(maps[m], resized[m], cv::Size(), 4, 4, cv::INTER_CUBIC);
        }
        benchmark::DoNotOptimize(resized[55].data);
    }
}
BENCHMARK(BM_PoseResizeOnly)->Unit(benchmark::kMicrosecond);

void BM_GridFewBoxes(benchmark::State& state) {
    Decoder decoder("yolo");
    wq::test::cnn::GridTensor grid;
    grid.plantBox(26, 0, 13.3, 21.7, 31.9, 47.2, 640, 400, 0.9f, 0);
    grid.plantBox(26, 1, 200.4, 100.2, 232.8, 131.6, 640, 400, 0.8f, 3);
    grid.plantBox(13, 0, 40.2, 180.4, 150.6, 270.3, 640, 400, 0.95f, 5);
    grid.plantBox(13, 1, 300.7, 20.5, 520.1, 200.8, 640, 400, 0.6f, 1);
    grid.plantBox(13, 2, 102, 101, 131, 141, 640, 400, 0.7f, 2);
    decoder.run(state, wq::test::cnn::halves(grid.values), "detections");
}
BENCHMARK(BM_GridFewBoxes)->Unit(benchmark::kMicrosecond);

void BM_GridEveryScorePasses(benchmark::State& state) {
    Decoder decoder("yolo");
    wq::test::cnn::GridTensor grid;
    for (int side : {26, 13}) {
        for (int k = 0; k < 3; ++k) {
            for (int p = 4; p < 14; ++p) {
                for (int r = 0; r < side; ++r) {
                    for (int c = 0; c < side; ++c) {
                        grid.at(side, k, p, r, c) = 1.0f;
                    }
                }
            }
        }
    }
    decoder.run(state, wq::test::cnn::halves(grid.values), "detections");
}
BENCHMARK(BM_GridEveryScorePasses)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
