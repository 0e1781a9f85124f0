// Online loop closure, single thread: the essential graph of a 2,000-keyframe drifting circle
// against Ceres (SPARSE_NORMAL_CHOLESKY and CGNR) on the same residuals, the spanning trees of a
// 2,000-keyframe chain (counting included) against Boost Graph's Kruskal on the same counts
// (counted beforehand), one submission and hand-back
// of the manager on a 1,000-keyframe map beside one map copy, and the merge of two 200-keyframe
// maps.
#include "slam/loopclosure/essential_graph.h"
#include "slam/loopclosure/map_merging.h"
#include "tests/loopclosure/ceres_essential_graph.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/loop_closure_driver.h"
#include "tests/support/map_builder.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/kruskal_min_spanning_tree.hpp>

#include <numeric>

namespace {

using namespace wq::test;

constexpr int kCircle = 2000;

void BM_EssentialGraph(benchmark::State& state) {
    const DriftingCircle c = drifting_circle(kCircle, {kCircle - 1, kCircle - 2});
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = c.map;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fq::optimise_essential_graph(map, c.trees, c.loops));
    }
}
BENCHMARK(BM_EssentialGraph)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EssentialGraphCeres(benchmark::State& state) {
    const DriftingCircle c = drifting_circle(kCircle, {kCircle - 1, kCircle - 2});
    const auto type = static_cast<ceres::LinearSolverType>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ceres_essential_graph(c, type));
    state.SetLabel(type == ceres::CGNR ? "CGNR" : "SPARSE_NORMAL_CHOLESKY");
}
BENCHMARK(BM_EssentialGraphCeres)
    ->Arg(ceres::SPARSE_NORMAL_CHOLESKY)
    ->Arg(ceres::CGNR)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A straight builder map: consecutive keyframes share most points.
Solution chain_map(int keyframes) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = 4 * keyframes;
    o.step = 0.1;
    return build_map(o);
}

void BM_SpanningTree(benchmark::State& state) {
    const Solution map = chain_map(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(fq::spanning_tree(map));
}
BENCHMARK(BM_SpanningTree)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SpanningTreeBoost(benchmark::State& state) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    const Solution map = chain_map(int(state.range(0)));
    // The same counts, taken once; the timed part is the graph and Kruskal on the negated weights.
    std::map<std::pair<unsigned, unsigned>, double> counts;
    for (const auto& poses : map.list_of_p3ds_poses())
        for (std::size_t i = 0; i < poses.size(); ++i)
            for (std::size_t j = i + 1; j < poses.size(); ++j) counts[{poses[i], poses[j]}] += 1.0;
    for (auto _ : state) {
        Graph g(map.poses.size());
        for (const auto& [pair, w] : counts) boost::add_edge(pair.first, pair.second, -w, g);
        std::vector<boost::graph_traits<Graph>::edge_descriptor> mst;
        boost::kruskal_minimum_spanning_tree(g, std::back_inserter(mst));
        benchmark::DoNotOptimize(mst);
    }
}
BENCHMARK(BM_SpanningTreeBoost)->Arg(2000)->Unit(benchmark::kMillisecond);

LoopMap loop_of(int keyframes) {
    LoopMapOptions o;
    o.drift = true;
    o.keyframes_per_lap = keyframes / 2;
    o.points = 400;
    return build_loop_map(o);
}

// One submission (queue and snapshot) and one hand-back attempt with nothing held: the copies the
// manager makes of the live map.
void BM_SubmitAndPop(benchmark::State& state) {
    const LoopMap loop = loop_of(int(state.range(0)));
    Config config = loop_stage_config();
    LoopClosureDriver d(loop.map, loop.map.poses.size(), config, true);
    for (auto _ : state) {
        d.submit({});
        benchmark::DoNotOptimize(d.pop({}));
    }
}
BENCHMARK(BM_SubmitAndPop)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SolutionCopy(benchmark::State& state) {
    const LoopMap loop = loop_of(int(state.range(0)));
    for (auto _ : state) {
        Solution copy = loop.map;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SolutionCopy)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MergeMaps(benchmark::State& state) {
    const Solution whole = chain_map(2 * int(state.range(0)) - 20);
    auto part = [&](unsigned first, unsigned end) {
        std::vector<unsigned> k(end - first);
        std::iota(k.begin(), k.end(), first);
        return whole.extract_keyframes(k);
    };
    const unsigned n = unsigned(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Solution> maps{part(0, n), part(n - 20, 2 * n - 20)};
        ResultLoc other, reference;
        other.pose = maps[1].poses[10];
        reference.pose = maps[0].poses[n - 10];
        std::vector<fq::Transform_<double>> transforms;
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge_maps(maps, other, reference, false, transforms));
    }
}
BENCHMARK(BM_MergeMaps)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
