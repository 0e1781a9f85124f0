// Mapping services, single thread:
// - the extra stereo point pool per EuRoC frame (update_more_3d_points + add_more_3d_points at
//   ground-truth poses; the stand-in matcher is not timed), items = frames;
// - PatchesIndex::knnSearch (k 2, 4 trees, 128 checks) on 50,000 rows against cv::flann::Index
//   (KDTreeIndexParams(4), SearchParams(128), L2) on the same rows, 1,000 queries per iteration;
// - refine_current_p3d on 2,000 map points against 20 optimise_p3ds steps on each of them.
#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_system.h"
#include "slam/config/config.h"
#include "slam/geometry/point_refinement.h"
#include "slam/map/patches_index.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/map_point_refinement.h"
#include "slam/stereo/more3d_points.h"
#include "slam/stereo/overlap.h"
#include "tests/support/euroc_extra_points.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/map_builder.h"

#include <benchmark/benchmark.h>
#include <opencv2/flann.hpp>

#include <random>

namespace {

void BM_ExtraPointsPerEurocFrame(benchmark::State& state) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0";
    if (!std::filesystem::exists(mav0)) return state.SkipWithError("euroc-micro not found");
    const auto euroc = wq::test::read_euroc_rig(mav0);
    const MultiCameras rig = convert_calibration(euroc.calibration());
    const auto truth = wq::test::EurocGroundTruth::read(mav0);
    std::vector<ResultLoc> frames = wq::test::euroc_posed_frames(mav0, truth);
    const w::Overlap overlap(0, 1, rig.cameras[0], rig.cameras[1]);
    Config config;
    config.enable_stereo_pre_matcher = true;
    config.stereo_matcher.min_score = 0.8f;
    config.epipolar_distance = 2.0 / euroc.cameras[1].values[3];
    config.INCREMENTAL_THRESHOLD = 4.0;

    auto pool = std::make_unique<w::More3dPoints>(500, 10000000);
    LocalBase local;
    local.local_map.cameras = create_camera_system<float>(rig);
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Frames and pool must restart together: a pool kept from the end of the sequence would
        // meet the poses of its beginning.
        if (k == frames.size()) {  // the sequence starts again with an empty pool
            k = 0;
            pool = std::make_unique<w::More3dPoints>(500, 10000000);
            local.more_points = {};
        }
        ResultLoc& frame = frames[k++];
        wq::test::match_exported_points(frame, local.more_points, rig);
        local.more_points = {};
        state.ResumeTiming();
        pool->update_more_3d_points(rig, frame, config, *overlap.pre_matcher, {0, 1});
        pool->add_more_3d_points(local, frame, {0, 1});
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_ExtraPointsPerEurocFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

// Gaussian descriptor rows with norms spread over a factor 100; queries are noisy copies of rows.
struct KnnData {
    std::vector<w::DescriptorFACD> rows, queries;
    std::vector<float> row_buffer, query_buffer;

    KnnData() {
        std::mt19937 rng(1);
        std::normal_distribution<float> g(0, 1);
        std::uniform_real_distribution<float> scale(0, 2), pick(0, 1);
        for (int i = 0; i < 50000; ++i) {
            std::array<float, 16> v;
            // The exponent lies between 0 and 2, so the factor runs from 1 to 100; an exponent of
            // 1.5 gives about 31.6. One factor serves the whole row, so it changes the length and
            // not the direction.
            const float s = std::pow(10.0f, scale(rng));
            for (float& x : v) x = s * g(rng);
            rows.emplace_back(v);
        }
        for (int i = 0; i < 1000; ++i) {
            // The factor 49999 is the last valid index, so the product stays in range even if
            // rounding makes pick return 1. A pick of 0.5 gives row 24999.
            std::array<float, 16> v = rows[std::size_t(pick(rng) * 49999)].values;
            // The noise is proportional to each value, with a deviation of 2 %: a value of 50
            // moves by about 1. Short and long rows are therefore disturbed equally in relative
            // terms.
            for (float& x : v) x += 0.02f * x * g(rng);
            queries.emplace_back(v);
        }
    }
};

// One static copy serves both search benchmarks, so they index the same rows and answer the same
// queries.
const KnnData& knn_data() {
    static const KnnData data;
    return data;
}

void BM_PatchesIndexKnn(benchmark::State& state) {
    const KnnData& d = knn_data();
    // The trees are built before the loop; only the searches are timed.
    const PatchesIndex index(d.rows);
    std::vector<float> buffer;
    const auto queries = descriptor_rows(d.queries, buffer);
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::vector<float>> dist;
    flann::SearchParams params(128);
    // Keeps the search on one thread, since FLANN can spread the queries of one call over several
    // cores.
    params.cores = 1;
    for (auto _ : state) {
        index.knnSearch(queries, found, dist, 2, params);
        benchmark::DoNotOptimize(found.data());
    }
    // The factor 1000 is the number of queries KnnData creates; change both together, here and in
    // the OpenCV benchmark.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_PatchesIndexKnn)->Unit(benchmark::kMillisecond);

void BM_OpenCvFlannKnn(benchmark::State& state) {
    const KnnData& d = knn_data();
    cv::Mat rows(int(d.rows.size()), 16, CV_32F), queries(int(d.queries.size()), 16, CV_32F);
    for (int i = 0; i < rows.rows; ++i) std::copy_n(d.rows[std::size_t(i)].values.begin(), 16, rows.ptr<float>(i));
    for (int i = 0; i < queries.rows; ++i)
        std::copy_n(d.queries[std::size_t(i)].values.begin(), 16, queries.ptr<float>(i));
    // OpenCV's index refers to the matrix it was built from and does not copy it, so rows must
    // stay alive and unchanged as long as the index is searched.
    cv::flann::Index index(rows, cv::flann::KDTreeIndexParams(4), cvflann::FLANN_DIST_L2);
    cv::Mat indices, distances;
    for (auto _ : state) {
        index.knnSearch(queries, indices, distances, 2, cv::flann::SearchParams(128));
        benchmark::DoNotOptimize(indices.data);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_OpenCvFlannKnn)->Unit(benchmark::kMillisecond);

// 2,000 points seen from 12 keyframes, moved by 5 cm; the frame sees them from keyframe 6.
struct RefineData {
    Solution map;
    Solution::P3ds start;
    PoseGraph graph;
    ResultLoc frame;
    Config config;

    RefineData() {
        wq::test::MapBuilderOptions o;
        o.keyframes = 12;
        o.points = 2000;
        map = wq::test::build_map(o);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-0.05, 0.05);
        // Each axis moves by up to 5 cm on its own, so a point can end up to about 8.7 cm away.
        // The 2D observations stay as built, which leaves an error for the refinement to reduce.
        for (auto& p : map.p3ds) p += Eigen::Vector3d(u(rng), u(rng), u(rng));
        // Saved after the shift, so that restoring it brings back the displaced points and not the
        // exact ones.
        start = map.p3ds;
        graph.update(map);
        // The pose must be that of the keyframe number passed to refine_current_p3d, which is 6.
        frame.pose = map.poses[6];
        config.INCREMENTAL_THRESHOLD = 1e4;
        config.nb_opt_key_frames = 10;
    }
};

void BM_RefineCurrentP3d(benchmark::State& state) {
    // Built anew for each run of the benchmark and not shared as a static, because the loop
    // changes the map.
    RefineData d;
    for (auto _ : state) {
        // Without this reset, later iterations would start from points already refined. The copy
        // is timed, here and in the benchmark of the single steps alike.
        d.map.p3ds = d.start;
        refine_current_p3d(d.frame, d.map, d.config, d.graph, {6});
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_RefineCurrentP3d)->Unit(benchmark::kMillisecond);

void BM_OptimiseP3dsTwentySteps(benchmark::State& state) {
    RefineData d;
    std::vector<P3dObservations> views(d.map.p3ds.size());
    // Groups the observations by map point before the loop, so the grouping is not timed. Each
    // view pairs the pose of the observing camera, composed from the rig and the keyframe pose,
    // with its pixel. A point without observations keeps an empty list.
    d.map.for_each_observation([&](const w::Observation& o) {
        views[std::size_t(o.i3d)].emplace_back(d.map.cameras.cameras[std::size_t(o.camera_index)].compose(*o.pose),
                                               *o.p2d);
    });
    for (auto _ : state) {
        d.map.p3ds = d.start;
        for (std::size_t i = 0; i < views.size(); ++i)
            for (int step = 0; step < 20; ++step) benchmark::DoNotOptimize(optimise_p3ds(d.map.p3ds[i], views[i]));
    }
    // Items are points, not steps: one iteration makes 2,000 × 20 = 40,000 calls but counts 2,000
    // items, the same unit as BM_RefineCurrentP3d.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_OptimiseP3dsTwentySteps)->Unit(benchmark::kMillisecond);

}  // namespace
