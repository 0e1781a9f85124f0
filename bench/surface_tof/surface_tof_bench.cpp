/*
 * Times the work a ToF surface reconstruction does for one item, and the evaluation of its plane
 * constraints, on frames rendered from a synthetic room. Room feeds rendered items to
 * updateSlamTof until enough keyframes exist, so the timed loops start from a filled
 * reconstruction. The two constraint benchmarks share one such room and one list of keyframe ids,
 * and their residual counters can be compared: one calls getConstraints, the other rebuilds the
 * residuals as a Ceres problem. A constant frame period is reported under the same counter name as
 * the item time.
 */
#include "slam/map/pose_graph.h"
#include "slam/surface/surface_reconstruction.h"
#include "slam/surface/tof_tangent_planes.h"

#include "tof_fixture.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <chrono>

namespace sr {
struct SurfaceReconstructionAccess {
    static void updateSlamTof(SurfaceReconstruction& s, InputDataTof& item) { s.updateSlamTof(item); }
    // Returns the reconstruction's own map by reference, so a size read through it follows each
    // update; the benchmarks that need a fixed set copy it.
    static KeyframeMap& keyframes(SurfaceReconstruction& s) { return s.keyframes; }
};
}  // namespace sr

namespace {

using Access = sr::SurfaceReconstructionAccess;

// The pose handed in with the frame is the one it was rendered from, so the item carries no pose
// error. The time is set on f before asFrame builds the frame from it.
sr::InputDataTof item(const wq::test::TofRenderer& renderer, double t) {
    wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(t));
    f.time = t;
    sr::InputDataTof in;
    in.frame = std::make_shared<const w::Frame>(f.asFrame());
    in.pose = w::PoseT(wq::test::tofPathPose(t), t);
    return in;
}

// The reconstruction after the path from 1 s until it holds at least `keyframes` keyframes.
struct Room {
    // map and graph come before surface because surface is constructed with their addresses; the
    // reverse order of destruction also lets them outlive it.
    Solution map = tof_test::mapWithFirstPose();
    PoseGraph graph;
    wq::test::TofRenderer renderer{wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                   wq::test::TofNoise::none()};
    sr::SurfaceReconstruction surface{sr::SurfaceReconstructionConfig(tof_test::tofConfig()), &map, &graph};
    double t = 1.0;

    explicit Room(std::size_t keyframes) {
        // The time limit ends the loop if keyframes stop coming: from 1 s in steps of 0.1 s, at
        // most about 390 items. The room may then hold fewer keyframes than asked for. Afterwards
        // t is the first time not yet fed.
        while (Access::keyframes(surface).size() < keyframes && t < 40.0) {
            sr::InputDataTof in = item(renderer, t);
            Access::updateSlamTof(surface, in);
            t += 0.1;
        }
    }
};

constexpr double kFramePeriodMs = 1000.0 / 30.0;

void BM_UpdateSlamTofItem(benchmark::State& state) {
    // Built before the loop, so the filling is not timed; the surface keeps its state from one
    // iteration to the next.
    Room room(5);
    const sr::InputDataTof next = item(room.renderer, room.t);
    double ms = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        // updateSlamTof takes a non-const reference, so each iteration gets its own copy of the
        // item. The copy shares the frame through its pointer and is made before the clock starts,
        // so ms leaves it out, though the benchmark's own time includes it.
        sr::InputDataTof in = next;
        const auto start = std::chrono::steady_clock::now();
        Access::updateSlamTof(room.surface, in);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    state.counters["ms_per_item"] = ms / double(n);
}
BENCHMARK(BM_UpdateSlamTofItem)->Unit(benchmark::kMillisecond);

// The item's first step alone, to tell it from the registration and the decision.
void BM_TofTangentPlanesOfItem(benchmark::State& state) {
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                         wq::test::TofNoise::none());
    const sr::InputDataTof in = item(renderer, 3.0);
    const sr::SurfaceReconstructionConfig config(tof_test::tofConfig());
    const auto model = wq::test::tofDefaultModel();
    for (auto _ : state) {
        auto planes = sr::tangentPlanesFromTof(in.frame, model, config.tof);
        benchmark::DoNotOptimize(planes.planeCount);
    }
}
BENCHMARK(BM_TofTangentPlanesOfItem)->Unit(benchmark::kMillisecond);

// The budget of one item: the frame period of a 30 Hz ToF camera.
void BM_TofFramePeriod(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kFramePeriodMs);
    // The loop does no work; the value to read is this counter, 1000 / 30 = 33.3 ms, beside the
    // ms_per_item of BM_UpdateSlamTofItem.
    state.counters["ms_per_item"] = kFramePeriodMs;
}
BENCHMARK(BM_TofFramePeriod);

// Input shared by both constraint benchmarks: a room of 21 keyframes and up to 20 of their ids,
// each mapped to 0. Id 0 is left out, so ids 0 to 20 would give 1 to 20.
struct Constraints {
    Room room{21};
    std::map<std::int32_t, std::int32_t> updated;
    Constraints() {
        for (const auto& [k, kf] : Access::keyframes(room.surface))
            if (k > 0 && updated.size() < 20) updated[k] = 0;
    }
    // Built on the first call, which both benchmarks make before their timed loop, so filling the
    // room counts in neither.
    static Constraints& get() {
        static Constraints c;
        return c;
    }
};

void BM_GetConstraints(benchmark::State& state) {
    Constraints& c = Constraints::get();
    sr::KeyframeMap keyframes = Access::keyframes(c.room.surface);
    std::size_t residuals = 0;
    for (auto _ : state) {
        auto [planes, depths] = c.room.surface.getConstraints(c.room.map, c.room.graph, {}, {}, keyframes, c.updated);
        // Reset in each iteration, so the counter gives the plane entries of one call and not a
        // sum over the run.
        residuals = 0;
        for (const auto& [k, list] : planes) residuals += list.size();
        benchmark::DoNotOptimize(depths.size());
    }
    state.counters["residuals"] = double(residuals);
}
BENCHMARK(BM_GetConstraints)->Unit(benchmark::kMillisecond);

// The same plane-to-plane residuals as a Ceres problem on (angle-axis, translation) pose blocks,
// evaluated once per iteration (residuals only).
struct PlaneCost final : ceres::SizedCostFunction<2, 6> {
    // Held by value because the list it is copied from ends with its pass of the loop, before the
    // problem is evaluated.
    sr::ReprojectionTpTpFixedAssoc f;
    explicit PlaneCost(const sr::ReprojectionTpTpFixedAssoc& f_) : f(f_) {}
    bool Evaluate(double const* const* p, double* r, double** J) const override {
        // No derivatives are provided: a false return makes Ceres report a failed evaluation, so
        // this cost serves only calls that ask for no gradient or Jacobian.
        if (J) return false;
        Eigen::Matrix3d R;
        // p[0] holds the angle-axis in 0 to 2 and the translation in 3 to 5. The column-major
        // adapter matches Eigen's default storage; a row-major one would fill in the transpose.
        ceres::AngleAxisToRotationMatrix(p[0], ceres::ColumnMajorAdapter3x3(R.data()));
        const fq::Transform_<double> T(R, Eigen::Vector3d(p[0][3], p[0][4], p[0][5]));
        Eigen::Vector2d out;
        f(T, out);
        r[0] = out[0];
        r[1] = out[1];
        return true;
    }
};

void BM_CeresEvaluateConstraints(benchmark::State& state) {
    Constraints& c = Constraints::get();
    sr::KeyframeMap keyframes = Access::keyframes(c.room.surface);
    auto [planes, depths] = c.room.surface.getConstraints(c.room.map, c.room.graph, {}, {}, keyframes, c.updated);
    (void)depths;
    // The functors themselves, rebuilt from the same associations.
    sr::SnapshotMap snapshots;
    for (const auto& [k, kf] : keyframes) snapshots.emplace(k, sr::SafeKeyframe(*kf));
    ceres::Problem::Options options;
    // The problem deletes every PlaneCost allocated below, which is why none is deleted here.
    options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    std::map<std::int32_t, std::array<double, 6>> blocks;
    for (const auto& [k, unused] : c.updated) {
        (void)unused;
        sr::Keyframe& kf = *keyframes.at(k);
        std::map<std::int32_t, std::int32_t> counters;
        for (const auto& [j, n] : kf.neighbors) counters[j] = 0;
        sr::RegistrationFunctors list;
        sr::make_registration_functors(list, keyframes, snapshots, counters, nullptr, kf, c.room.surface.settings().depthModel);
        // The problem keeps the address of these six values. References into a std::map survive
        // later insertions, whereas a growing vector could move the blocks.
        auto& b = blocks[k];
        const double* R = kf.depthPose.R.data();
        ceres::RotationMatrixToAngleAxis(ceres::ColumnMajorAdapter3x3(R), b.data());
        for (int i = 0; i < 3; ++i) b[std::size_t(3 + i)] = kf.depthPose.t[i];
        // All residuals of one keyframe hang on its single pose block, and the null loss leaves
        // their squares unweighted.
        for (const auto& [f, pose] : list) problem.AddResidualBlock(new PlaneCost(f), nullptr, b.data());
    }
    std::vector<double> residuals;
    for (auto _ : state) {
        double cost = 0;
        // The null gradient and Jacobian arguments are what let PlaneCost::Evaluate succeed.
        problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, &residuals, nullptr, nullptr);
        benchmark::DoNotOptimize(cost);
    }
    // Each functor yields two values, so 3000 residuals are reported as 1500, the unit
    // BM_GetConstraints counts in.
    state.counters["residuals"] = double(residuals.size() / 2);
}
BENCHMARK(BM_CeresEvaluateConstraints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
