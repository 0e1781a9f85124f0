/*
 * Estimates the rigid transform that maps the first point of each pair onto the second, by
 * iterative least squares, plain or robust, from a starting pose. The RANSAC search runs the plain
 * fit on samples of three pairs, scores each result by the number of pairs it brings within a
 * threshold, and returns the best hypothesis with its count. That pose comes from its three pairs
 * alone; it is not refitted to the inliers here.
 */
#include "slam/map/rigid_alignment.h"

#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/random_indices.h"
#include "slam/map/rigid_alignment_solvers.h"

#include <mutex>
#include <type_traits>

template <int Robust>
void ComputeRT<Robust>::analytical_derivative(const fq::Transform_<double>& T, Eigen::Matrix<double, 3, 6>& J) const {
    Eigen::Matrix3d ax;
    ax << 0.0, -a.z(), a.y(), a.z(), 0.0, -a.x(), -a.y(), a.x(), 0.0;
    J.leftCols<3>().setIdentity();
    J.rightCols<3>() = -T.R * ax;
}

template struct ComputeRT<0>;
template struct ComputeRT<1>;

template <int Robust>
std::pair<fq::Transform_<double>, double> compute_rt_generic(const w::PointPairs& pairs,
                                                             const fq::Transform_<double>& initial) {
    fq::Transform_<double> pose = initial;
    if (pairs.size() < 3) return {pose, 1e30};
    using Solver = std::conditional_t<Robust == 1, rigid_alignment::RobustSolver, rigid_alignment::PlainSolver>;
    Solver solver(0.001, 5, 0.9999, 1e-16);
    for (const w::PointPair& p : pairs) {
        ComputeRT<Robust> f(p.first, p.second);
        if constexpr (Robust == 1) f.k = kAlignmentRobustK;
        // The solver refines pose through this pointer, so the local must outlive solve() and
        // holds the result afterwards.
        solver.add(f, &pose);
    }
    solver.solve(rigid_alignment::Ldlt(), lma::default_callbacks_for_solver());
    return {pose, solver.RMS()};
}

template std::pair<fq::Transform_<double>, double> compute_rt_generic<0>(const w::PointPairs&,
                                                                         const fq::Transform_<double>&);
template std::pair<fq::Transform_<double>, double> compute_rt_generic<1>(const w::PointPairs&,
                                                                         const fq::Transform_<double>&);

std::pair<fq::Transform_<double>, double> compute_rt(const w::PointPairs& pairs, const fq::Transform_<double>& initial) {
    return compute_rt_generic<0>(pairs, initial);
}

std::pair<fq::Transform_<double>, double> robust_compute_rt(const w::PointPairs& pairs,
                                                            const fq::Transform_<double>& initial) {
    return compute_rt_generic<1>(pairs, initial);
}

Eigen::Vector3d error_rt(const fq::Transform_<double>& T, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return T.R * a + T.t - b;
}

int count_inliers(const fq::Transform_<double>& T, const w::PointPairs& pairs, double threshold) {
    // Comparing squares saves a root per pair; a pair exactly at the threshold does not count.
    const double t2 = threshold * threshold;
    int n = 0;
    for (const w::PointPair& p : pairs)
        if (error_rt(T, p.first, p.second).squaredNorm() < t2) ++n;
    return n;
}

std::pair<fq::Transform_<double>, std::int32_t> ransac_3D3D(const w::PointPairs& pairs, double threshold,
                                                            const fq::Transform_<double>& initial) {
    // One process-wide timer; its own lock lets any thread call the search.
    static TicToc timer("Ransac3D3D");
    static std::mutex timer_mutex;
    {
        std::lock_guard lock(timer_mutex);
        timer.tic();
    }
    fq::Transform_<double> best;
    std::int32_t best_count = 0;
    // get<3>() throws unless there are more than three indices. With three pairs or fewer the
    // result is a default-constructed transform and 0, not initial.
    if (pairs.size() > 3) {
        RandomIndices sampler(0, pairs.size() - 1);
        const double half = 0.5 * double(pairs.size());
        for (int iteration = 0; iteration < 50; ++iteration) {
            const std::array<std::uint64_t, 3> idx = sampler.get<3>();
            const w::PointPairs sample{pairs[idx[0]], pairs[idx[1]], pairs[idx[2]]};
            const fq::Transform_<double> hypothesis = compute_rt(sample, initial).first;
            const std::int32_t count = count_inliers(hypothesis, pairs, threshold);
            // Strictly greater keeps the earliest of equally good hypotheses. With 10 pairs the
            // search stops early at 6 inliers, not at 5.
            if (count > best_count) {
                best = hypothesis;
                best_count = count;
                if (double(best_count) > half) break;
            }
        }
    }
    {
        std::lock_guard lock(timer_mutex);
        timer.toc_and_disp();
    }
    return {best, best_count};
}
