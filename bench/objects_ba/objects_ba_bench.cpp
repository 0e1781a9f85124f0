/*
 * Times one Levenberg-Marquardt iteration of bundle adjustment with object constraints, for
 * chessboards and for tags, with the project's solver and with a Ceres reference. Each problem is
 * built once in a function-local static and only read afterwards; every iteration solves a fresh
 * copy made while the clock is paused, so all start from the same disturbed state. The project's
 * entry points receive the map and build what they need inside the timed call. The Ceres runs
 * build their factor lists while paused and time only the solve, so the two figures cover
 * different amounts of work.
 */
#include "slam/map/pose_graph.h"
#include "slam/optimization/chessboard_bundle_adjustment.h"
#include "slam/optimization/tag_bundle_adjustment.h"
#include "slam/optimization/vision_factors.h"
#include "tests/objects_ba/ceres_objects.h"
#include "tests/objects_ba/objects_fixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <random>
#include <vector>

namespace {

using objects_test::Vec3;

// Gives each solve a map of its own to change. The points are assigned explicitly as well, so they
// do not depend on how the copy constructor treats them.
Solution copy_of(const Solution& m) {
    Solution c = m;
    c.p3ds = m.p3ds;
    return c;
}

// One Levenberg-Marquardt iteration per solve.
Config one_iteration() {
    // Matches the solve(1) of the Ceres runs.
    Config c = objects_test::objects_config();
    c.nb_lm_iteration_incremental = 1;
    return c;
}

// 10 keyframes (0 and 1 held), 2,000 points of which the corners of two 9 × 6 boards of 0.2 m,
// the boards by 3 cm, 2° and 5 %, the points by 2 mm.
struct BoardsProblem {
    Solution map;
    ConstraintObjects objects;
    PoseGraph graph;
    BoardsProblem() {
        const std::vector<w::ChessBoard> boards = {
            w::ChessBoard(9, 6, 0.2, fq::Transform_<double>(objects_test::facing_cameras(), Vec3(-0.3, 2.5, -0.5))),
            w::ChessBoard(9, 6, 0.2, fq::Transform_<double>(objects_test::facing_cameras(), Vec3(1.6, 2.7, -0.4)))};
        std::vector<Vec3> corners;
        for (const w::ChessBoard& b : boards)
            for (std::size_t k = 0; k < b.numel(); ++k) corners.push_back(b.world_coordinate(k));
        // The map receives the corners at the boards' true places, before the boards are disturbed
        // below. The filler count is 2000 minus the corners, so the total stays at 2,000 points.
        map = objects_test::builder_map_with(corners, 10, 2000 - int(corners.size()), 3);
        map.fixed_poses = {0, 1};
        graph = PoseGraph(map);
        std::mt19937 rng(5);
        for (std::size_t i = 0; i < boards.size(); ++i) {
            // Disturbs a copy, so the error lies between the stored board and the corners in the
            // map. The square size goes from 0.2 to 0.21 m.
            w::ChessBoard b = boards[i];
            objects_test::perturb(b.pose, 0.03, 2.0, rng);
            b.square_size *= 1.05;
            objects.chessboards.emplace("board" + std::to_string(i), ConstraintChessboard{b, {}, 0.0});
        }
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // Normalising the random vector makes each shift exactly 2 mm long, whatever its
        // direction. Only the points move; the observations stay, which gives the solver residuals
        // to reduce.
        for (auto& p : map.p3ds) p += 0.002 * Vec3(u(rng), u(rng), u(rng)).normalized();
    }
};
const BoardsProblem& boards_problem() {
    static const BoardsProblem p;
    return p;
}

void BM_ChessboardIteration(benchmark::State& state) {
    const BoardsProblem& p = boards_problem();
    const Config c = one_iteration();
    // Passed to the solver by reference and never cleared here, so it stays true for the whole
    // benchmark.
    std::atomic<bool> run{true};
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(p.map);
        ConstraintObjects objects = p.objects;
        state.ResumeTiming();
        optimise_incremental_chessboard(map, c, p.graph, objects, run);
        benchmark::DoNotOptimize(map.poses.data());
    }
}
BENCHMARK(BM_ChessboardIteration)->Unit(benchmark::kMillisecond);

void BM_CeresChessboardIteration(benchmark::State& state) {
    const BoardsProblem& p = boards_problem();
    const Config c = one_iteration();
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(p.map);
        ConstraintObjects objects = p.objects;
        VisionFactors vision;
        // The vision factors come first because the second element of their result, the observed
        // points, is an input of the chessboard factors.
        const auto observed = std::get<1>(update_fc_vision(vision, map, p.graph, {}, c));
        ChessboardFactors boards;
        update_fc_chessboard(boards, map, objects.chessboards, observed, c);
        objects_ref::ObjectsBundle bundle;
        bundle.add(vision);
        bundle.add(boards);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bundle.solve(1));
    }
}
BENCHMARK(BM_CeresChessboardIteration)->Unit(benchmark::kMillisecond);

// 10 keyframes (0 and 1 held), 2,000 points, four 0.3 m tags seen by every keyframe, 0.2 px
// corner noise, the tags by 3 cm and 3°.
struct TagsProblem {
    Solution map;
    ConstraintObjects objects;
    PoseGraph graph;
    TagsProblem() {
        map = objects_test::builder_map_with({}, 10, 2000, 6);
        map.fixed_poses = {0, 1};
        graph = PoseGraph(map);
        std::mt19937 rng(7);
        for (int i = 0; i < 4; ++i) {
            Tag& tag = objects_test::add_seen_tag(
                objects, map, "tag36h11", i, 0.3,
                fq::Transform_<double>(objects_test::facing_cameras(), Vec3(0.6 * i, 1.5, -0.2)), 0.2, rng);
            // The tag is moved after its detections were made from the true pose, so they disagree
            // with the starting pose. The reference points into objects, so this changes the
            // stored tag.
            objects_test::perturb(tag.square.pose, 0.03, 3.0, rng);
        }
    }
};
const TagsProblem& tags_problem() {
    static const TagsProblem p;
    return p;
}

void BM_TagIteration(benchmark::State& state) {
    const TagsProblem& p = tags_problem();
    const Config c = one_iteration();
    std::atomic<bool> run{true};
    // The solve writes its report to standard error on every run.
    const int saved = dup(2);
    // The redirection is done once outside the loop, so it is not timed, though the solver's
    // formatting of its report still is. It affects the whole process until it is undone.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(p.map);
        ConstraintObjects objects = objects_test::copy_with_detections(p.objects);
        state.ResumeTiming();
        optimise_incremental_tag(map, c, p.graph, objects, run);
        benchmark::DoNotOptimize(map.poses.data());
    }
    // Standard error is restored before the saved descriptor is closed, since that descriptor is
    // the only way back to it.
    dup2(saved, 2);
    close(saved);
    close(null);
}
BENCHMARK(BM_TagIteration)->Unit(benchmark::kMillisecond);

void BM_CeresTagIteration(benchmark::State& state) {
    const TagsProblem& p = tags_problem();
    const Config c = one_iteration();
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(p.map);
        ConstraintObjects objects = objects_test::copy_with_detections(p.objects);
        VisionFactors vision;
        // The tag factors need the free keyframes and the visited ones found here, so this call
        // must precede update_fc_tag.
        const auto [free_keyframes, observed, visited] = update_fc_vision(vision, map, p.graph, {}, c);
        TagFactors tags;
        update_fc_tag(tags, map, objects.tags, free_keyframes, std::set<int>(visited.begin(), visited.end()), c);
        objects_ref::ObjectsBundle bundle;
        bundle.add(vision);
        bundle.add(tags);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bundle.solve(1));
    }
}
BENCHMARK(BM_CeresTagIteration)->Unit(benchmark::kMillisecond);

}  // namespace
