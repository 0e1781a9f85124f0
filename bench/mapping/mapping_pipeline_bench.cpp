// The mapping pipeline, single thread:
// - the EuRoC feeder run (24 keyframes offered, every frame answered with update_kfs, frames at
//   ground-truth poses; the feeder's own localisation is not counted): counters mapping_s (thread
//   CPU seconds in the coordinator), ratio_to_realtime (mapping_s / 4.75 s of recording) and
//   r3d_median_s (median map call, which is one keyframe insertion);
// - the descriptor matching of match_r3d_stereo3 (w::match_cross_area, loc_matcher2 window) on a
//   builder keyframe's projected points against cv::BFMatcher (L2, cross-check) on the same
//   descriptors, items = projected points.
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/config/config.h"
#include "slam/features/points_matcher.h"
#include "slam/geometry/projection.h"
#include "tests/support/euroc_mapping.h"
#include "tests/support/map_builder.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <algorithm>
#include <filesystem>

namespace {

void BM_MappingEurocFeeder(benchmark::State& state) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0";
    if (!std::filesystem::exists(mav0)) return state.SkipWithError("euroc-micro not found");
    const wq::test::MappingFeed data = wq::test::load_mapping_feed(mav0, 1, true);
    double mapping = 0.0, median = 0.0;
    for (auto _ : state) {
        Vezuzovizaze coordinator(data.config);
        wq::test::FeedReport report = wq::test::feed(coordinator, data.frames, data.config, 4);
        mapping = report.mapping_seconds;
        std::vector<double> calls = report.map_seconds;
        std::nth_element(calls.begin(), calls.begin() + std::ptrdiff_t(calls.size() / 2), calls.end());
        median = calls.empty() ? 0.0 : calls[calls.size() / 2];
        state.SetIterationTime(mapping);
    }
    state.counters["mapping_s"] = mapping;
    state.counters["ratio_to_realtime"] = mapping / 4.75;
    state.counters["r3d_median_s"] = median;
}
BENCHMARK(BM_MappingEurocFeeder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The projected points of a builder keyframe (as match_r3d_stereo3 projects them) and the frame's
// features, with their descriptors.
struct MatchingSet {
    w::Points2d projected;
    w::Descriptors projected_descriptors;
    ResultLoc frame;
    Config config;

    MatchingSet() {
        wq::test::MapBuilderOptions o;
        o.keyframes = 2;
        o.points = 3000;
        const Solution map = wq::test::build_map(o);
        std::vector<int> ids(map.p3ds.size());
        for (std::size_t j = 0; j < ids.size(); ++j) ids[j] = int(j);
        frame = wq::test::builder_frame(map.cameras, {map.p3ds.begin(), map.p3ds.end()}, ids,
                                        wq::test::builder_pose(2, 0.25))
                    .result;
        const w::Range& r = map.ranges[2];  // keyframe 1, camera 0
        const CameraPose pose = map.camera_pose(frame.pose, 0);
        for (std::size_t i = r.first; i < r.end; ++i) {
            Eigen::Vector2d px;
            if (map.i2d_to_i3d[i] < 0 || !project(pose, map.p3ds[std::size_t(map.i2d_to_i3d[i])], px)) continue;
            projected.push_back(px);
            projected_descriptors.push_back(map.descriptors[i]);
        }
        config.num_camera = 2;
        config.set_default_vslam_config(1.0, 1.0);
    }
};

void BM_R3dDescriptorMatching(benchmark::State& state) {
    const MatchingSet s;
    w::MatchPairs<Eigen::Vector2d, Eigen::Vector2f> out;
    for (auto _ : state) {
        std::vector<bool> mask1(s.projected.size(), true), mask2(s.frame.p2ds.size(), true);
        out.clear();
        w::match_cross_area(s.projected, s.projected_descriptors, mask1, w::Range(0, 0, 0, s.projected.size()),
                            s.frame.p2ds, s.frame.descriptors, mask2, s.frame.ranges[0], out, s.config.loc_matcher2,
                            w::Ordered<1>{});
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["matches"] = double(out.size());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.projected.size()));
}
BENCHMARK(BM_R3dDescriptorMatching);

void BM_R3dDescriptorMatchingOpenCvBf(benchmark::State& state) {
    const MatchingSet s;
    auto rows = [](const w::Descriptors& d, std::size_t first, std::size_t end) {
        cv::Mat m(int(end - first), 16, CV_32F);
        for (std::size_t i = first; i < end; ++i)
            for (int k = 0; k < 16; ++k) m.at<float>(int(i - first), k) = d[i].values[std::size_t(k)];
        return m;
    };
    const cv::Mat a = rows(s.projected_descriptors, 0, s.projected_descriptors.size());
    const cv::Mat b = rows(s.frame.descriptors, s.frame.ranges[0].first, s.frame.ranges[0].end);
    cv::BFMatcher matcher(cv::NORM_L2, true);
    std::vector<cv::DMatch> out;
    for (auto _ : state) {
        out.clear();
        matcher.match(a, b, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["matches"] = double(out.size());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(a.rows));
}
BENCHMARK(BM_R3dDescriptorMatchingOpenCvBf);

}  // namespace
