// The whole-system conjugate gradient on a graph of 200 poses (relative-pose edges to the next
// pose and to the fifth next, a prior on the first) against Ceres 2.1's CGNR with the Jacobi
// preconditioner, single thread, same residuals with central-difference Jacobians on both sides.
#include "bench/lma/schur_bench.h"
#include "slam/lma/solver_impl.h"
#include "tests/lma/ceres_reference.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <array>
#include <random>
#include <vector>

namespace {

using lma_ref::Pose;
using lma_ref::Vec3;
using Vec6 = Eigen::Matrix<double, 6, 1>;

// a⁻¹·b against a measured relative pose.
struct RelativePose {
    static constexpr lma::Difference difference = lma::Difference::Central;
    Pose measured;
    // Both halves vanish when a⁻¹·b equals the measurement. The translation error is expressed in
    // a's frame, and the rotation error is the logarithm of what remains after undoing the
    // measured rotation. Rows 0 to 2 are translation, rows 3 to 5 rotation.
    bool operator()(const Pose& a, const Pose& b, Vec6& r) const {
        r.head<3>() = a.R.transpose() * (b.t - a.t) - measured.t;
        r.tail<3>() = w::decompose_skew(w::rotation_log(measured.R.transpose() * a.R.transpose() * b.R));
        return true;
    }
};

// The edges see only a⁻¹·b, so moving all poses by one common rigid motion leaves their residuals
// unchanged. This term on a single pose removes that freedom and gives the system a unique
// solution.
struct PosePrior {
    static constexpr lma::Difference difference = lma::Difference::Central;
    Pose at;
    bool operator()(const Pose& a, Vec6& r) const {
        r.head<3>() = a.t - at.t;
        r.tail<3>() = w::decompose_skew(w::rotation_log(at.R.transpose() * a.R));
        return true;
    }
};

using Graph = lma::Solver<RelativePose, PosePrior>;

struct Edge {
    // Indices into Scene::poses rather than pointers, so each run can bind the same edges to its
    // own copy of the poses.
    int a, b;
    RelativePose f;
};

struct Scene {
    std::vector<Pose> poses;
    std::vector<Edge> edges;
    PosePrior prior;
    // Builds the true trajectory, derives noisy edges from it, then keeps only a perturbed copy as
    // the start. The fixed seed gives both benchmarks the same problem.
    explicit Scene(int n) {
        std::mt19937 rng(77);
        std::normal_distribution<double> noise(0.0, 0.01);
        std::vector<Pose> truth;
        for (int i = 0; i < n; ++i) {
            Pose T;
            T.R = w::rotation_exp(w::skew_matrixd(Vec3(0, 0, 0.05 * i)));
            // A helix of radius 10 that climbs 0.1 per pose and turns 0.05 rad: pose 20 sits at 1
            // rad, about (5.40, 8.41, 2.0).
            T.t = Vec3(std::cos(0.05 * i), std::sin(0.05 * i), 0.01 * i) * 10.0;
            truth.push_back(T);
        }
        for (int i = 0; i < n; ++i)
            for (int step : {1, 5})
                if (i + step < n) {
                    // Edges past the end are skipped, so 200 poses give 199 + 195 = 394 edges.
                    Edge e{i, i + step, {}};
                    const Pose& a = truth[std::size_t(i)];
                    const Pose& b = truth[std::size_t(i + step)];
                    // The noise multiplies on the right, so at the true poses the rotation
                    // residual is exactly minus the drawn vector. The final cost therefore stays
                    // above zero even for a perfect solver.
                    e.f.measured.R = a.R.transpose() * b.R * w::rotation_exp(w::skew_matrixd(Vec3(noise(rng), noise(rng), noise(rng))));
                    e.f.measured.t = a.R.transpose() * (b.t - a.t) + Vec3(noise(rng), noise(rng), noise(rng));
                    edges.push_back(e);
                }
        prior.at = truth[0];
        for (const Pose& T : truth) poses.push_back(lma_ref::perturbed(T, rng, 0.05));
    }
};

// Any of our pose functors on 12-value poses, with the tangent Jacobian by central differences
// through our increment, mapped to the ambient columns.
template <class F, int K>
class TangentCost : public ceres::CostFunction {
public:
    explicit TangentCost(const F& f) : f_(f) {
        set_num_residuals(6);
        // K is known only through the template, so the block sizes are declared at run time. They
        // must match the 12 values that pose_of reads.
        for (int k = 0; k < K; ++k) mutable_parameter_block_sizes()->push_back(12);
    }
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        std::array<Pose, K> T;
        for (int k = 0; k < K; ++k) T[std::size_t(k)] = pose_of(x[k]);
        Vec6 r = eval(T);
        Eigen::Map<Vec6>{residuals} = r;
        // Ceres passes no Jacobian array when it needs the cost alone, and a null entry for a
        // block held constant. Both cases skip the costly differences below.
        if (!jacobians) return true;
        for (int k = 0; k < K; ++k) {
            if (!jacobians[k]) continue;
            Eigen::Matrix<double, 6, 6> J;
            // Moves block k alone by ±1e-6 along one tangent direction at a time. Each block costs
            // 12 evaluations, so an edge with both Jacobians needs 24 besides the residual itself.
            for (int d = 0; d < 6; ++d) {
                double h[6] = {0, 0, 0, 0, 0, 0};
                h[d] = 1e-6;
                auto Tp = T, Tm = T;
                lma::detail::internal_apply_increment(Tp[std::size_t(k)], h);
                h[d] = -1e-6;
                lma::detail::internal_apply_increment(Tm[std::size_t(k)], h);
                J.col(d) = (eval(Tp) - eval(Tm)) / 2e-6;
            }
            // Ceres expects derivatives for the 12 stored values and multiplies them by the
            // manifold's own Jacobian, so the 6×6 tangent block is spread over 6×12 first.
            lma_ref::tangent_to_ambient<6>(J, T[std::size_t(k)].R, jacobians[k]);
        }
        return true;
    }

private:
    static Pose pose_of(const double* x) {
        Pose T;
        // The nine rotation values come first in column-major order, then the translation.
        // lma_ref::to_ceres must write the same layout.
        T.R = Eigen::Map<const Eigen::Matrix3d>(x);
        T.t = Eigen::Map<const Vec3>(x + 9);
        return T;
    }
    Vec6 eval(const std::array<Pose, K>& T) const {
        Vec6 r;
        // Resolved at compile time: a functor on one pose has no two-pose call, so a plain if
        // would not compile.
        if constexpr (K == 1)
            f_(T[0], r);
        else
            f_(T[0], T[1], r);
        return r;
    }
    F f_;
};

void BM_Graph_Lma(benchmark::State& state) {
    const Scene start(int(state.range(0)));
    schur_bench::Stats stats;
    for (auto _ : state) {
        state.PauseTiming();
        // The solver writes into the poses it is given, so every repetition works on a fresh copy.
        // Copying and adding edges happen while the clock is paused.
        Scene s = start;
        Graph solver(-1, 200, 1 - 1e-12, 0);
        // The solver gets addresses inside s.poses, so that vector must not be resized until the
        // solve is over.
        for (const Edge& e : s.edges) solver.add(e.f, &s.poses[std::size_t(e.a)], &s.poses[std::size_t(e.b)]);
        solver.add(s.prior, &s.poses[0]);
        state.ResumeTiming();
        const long f0 = schur_bench::minor_faults();
        solver.solve(lma::PcgTag<lma::Eig, double, 0>{}, schur_bench::Record{&stats});
        stats.faults = double(schur_bench::minor_faults() - f0);
    }
    stats.report(state);
}

void BM_Graph_Ceres(benchmark::State& state) {
    const Scene start(int(state.range(0)));
    ceres::Solver::Summary summary;
    double faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // By default the problem owns its cost functions and manifolds and deletes them, which is
        // why new ones are allocated in every repetition.
        ceres::Problem problem;
        std::vector<std::array<double, 12>> x(start.poses.size());
        for (std::size_t i = 0; i < x.size(); ++i) lma_ref::to_ceres(start.poses[i], x[i].data());
        for (const Edge& e : start.edges)
            problem.AddResidualBlock(new TangentCost<RelativePose, 2>(e.f), nullptr, x[std::size_t(e.a)].data(),
                                     x[std::size_t(e.b)].data());
        problem.AddResidualBlock(new TangentCost<PosePrior, 1>(start.prior), nullptr, x[0].data());
        // A manifold can be set only on a block the problem already knows, so this follows the
        // residual blocks.
        for (auto& p : x) problem.SetManifold(p.data(), new lma_ref::PoseManifold);
        const ceres::Solver::Options options = schur_bench::ceres_options(ceres::CGNR);
        state.ResumeTiming();
        const long f0 = schur_bench::minor_faults();
        ceres::Solve(options, &problem, &summary);
        faults = double(schur_bench::minor_faults() - f0);
    }
    schur_bench::report_ceres(state, summary, faults);
}

}  // namespace

BENCHMARK(BM_Graph_Lma)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Graph_Ceres)->Arg(200)->Unit(benchmark::kMillisecond);
