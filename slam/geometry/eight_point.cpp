/*
 * Estimates the relative pose of two views by sampling minimal sets, solving each linearly and
 * scoring the pose against all correspondences. The solver reports failure by leaving its outputs
 * alone, and the sampling loop relies on this by keeping its last hypothesis in the same
 * variables. Scoring yields one distance per correspondence, with a negative value for a failed
 * triangulation, so list positions double as correspondence indices. After the loop, the winner's
 * inliers feed one more solve, and a second scoring under the refitted pose decides the inliers
 * handed back.
 */
#include "slam/geometry/eight_point.h"

#include "slam/core/triangulation.h"
#include "slam/geometry/distinct_sample.h"
#include "slam/impl/log/logger.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace RPp {

namespace {

// The essential matrix has nine entries known only up to scale, so eight equations determine it.
// The power 8 in ransac_iteration_limit is this same sample size and must change with it.
constexpr unsigned kSampleSize = 8;
constexpr unsigned kMaxIterations = 100;
// 1 − 0.99 as double arithmetic gives it.
constexpr double kOneMinusConfidence = 0.010000000000000009;
constexpr double kTenthDegree = 0.0017453292519943296;

// The lower bound excludes the −1 of a failed triangulation; NaN fails both comparisons and is
// excluded too.
bool is_inlier(double d, double tau) { return d >= 0.0 && d < tau; }

// Refills inliers with the inlier positions of d, ascending; returns heading followed by " j" for
// every other position when text is asked for.
std::string split_inliers(const std::vector<double>& d, double tau, std::vector<unsigned>& inliers,
                          const std::string& heading, bool text) {
    inliers.clear();
    std::ostringstream outliers;
    if (text) outliers << heading;
    for (std::size_t j = 0; j < d.size(); ++j) {
        if (is_inlier(d[j], tau))
            inliers.push_back(unsigned(j));
        else if (text)
            outliers << " " << j;
    }
    return outliers.str();
}

// 1 − cos of the angle between two unit vectors. Rounding can push the cosine of an exact fit just
// above 1: such a term is 0, so that a negative distance only ever means a failed triangulation.
// NaN stays NaN.
double one_minus_cos(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const double d = 1.0 - a.dot(b);
    return d < 0.0 ? 0.0 : d;
}

// The eight-point solution; false when nothing was written.
bool solve_eight_points(const Bearings& first, const Bearings& second, const std::vector<unsigned>& selection,
                        Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    if (selection.empty()) {
        FQ_LOG(fq::log::ERROR) << "ERROR: empty selection (eigensolver() function)";
        return false;
    }
    // All indices are checked before the system is built, so a bad one leaves R and t as they
    // were.
    for (const unsigned s : selection) {
        const std::size_t bound = std::min(first.size(), second.size());
        if (s >= bound) {
            FQ_LOG(fq::log::ERROR) << "ERROR: Current index " << s << " >= " << bound << " (eigensolver() function)";
            return false;
        }
    }
    // Each row is the constraint aᵀ·E·b = 0 with E flattened row by row: the coefficient of E(1,
    // 2) is a[1]·b[2], in column 5.
    Eigen::Matrix<double, Eigen::Dynamic, 9> A(selection.size(), 9);
    for (std::size_t i = 0; i < selection.size(); ++i) {
        const Eigen::Vector3d& a = first[selection[i]];
        const Eigen::Vector3d& b = second[selection[i]];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) A(Eigen::Index(i), 3 * r + c) = a[r] * b[c];
    }
    // The decomposition leaves its factors unset for a non-finite input: no candidate then.
    if (!A.allFinite()) return false;
    // Singular values come in descending order, so column 8 of V is the unit vector minimising
    // |A·e|. Full V is needed because eight rows would give a thin V of only eight columns.
    const Eigen::JacobiSVD<Eigen::Matrix<double, Eigen::Dynamic, 9>> svdA(A, Eigen::ComputeFullV);
    const Eigen::Matrix<double, 9, 1> e = svdA.matrixV().col(8);
    Eigen::Matrix3d E;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) E(r, c) = e[3 * r + c];

    const Eigen::JacobiSVD<Eigen::Matrix3d> svdE(E, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d U = svdE.matrixU();
    const Eigen::Matrix3d V = svdE.matrixV();
    Eigen::Matrix3d W;
    W << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    Eigen::Matrix3d R1 = U * W * V.transpose();
    // W has determinant 1, so a negative determinant comes from U and V. Negating U's last column
    // turns the reflection into a rotation; R2 and t0 must be formed afterwards, from the
    // corrected U.
    if (R1.determinant() < 0.0) {
        U.col(2) = -U.col(2);
        R1 = U * W * V.transpose();
    }
    const Eigen::Matrix3d R2 = U * W.transpose() * V.transpose();
    const Eigen::Vector3d t0 = U.col(2);
    const Eigen::Matrix3d Rs[4] = {R1, R1, R2, R2};
    const Eigen::Vector3d ts[4] = {t0, -t0, t0, -t0};

    const Eigen::Vector3d& a = first[selection[0]];
    const Eigen::Vector3d& b = second[selection[0]];
    // E fixes neither the sign of t nor which of the two rotations applies, so the candidates are
    // tried in turn. Only the first selected correspondence decides, which makes the order of
    // selection matter.
    for (int k = 0; k < 4; ++k) {
        Eigen::Vector3d X;
        if (!triangulation_mid_point(Eigen::Vector3d::Zero(), a, ts[k], Rs[k] * b, X)) continue;
        if (X.z() >= 0.0 && (Rs[k].transpose() * (X - ts[k])).z() >= 0.0) {
            R = Rs[k];
            t = ts[k];
            return true;
        }
    }
    return false;
}

}  // namespace

void eight_pts(const Bearings& first, const Bearings& second, const std::vector<unsigned>& selection,
               Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    // The success flag is dropped here: a caller sees failure only as an unchanged R and t.
    solve_eight_points(first, second, selection, R, t);
}

void getSelectedDistancesToModel(const Bearings& first, const Bearings& second, const Eigen::Matrix3d& R,
                                 const Eigen::Vector3d& t, std::vector<double>& distances) {
    distances.clear();
    if (first.size() != second.size()) {
        FQ_LOG(fq::log::ERROR) << "ERROR: the two bearing lists differ in length (" << first.size() << " and "
                               << second.size() << ")";
        return;
    }
    distances.reserve(first.size());
    for (std::size_t j = 0; j < first.size(); ++j) {
        Eigen::Vector3d X;
        // A failure still adds an entry, keeping distances[j] matched to correspondence j.
        if (!triangulation_mid_point(Eigen::Vector3d::Zero(), first[j], t, R * second[j], X)) {
            distances.push_back(-1.0);
            continue;
        }
        const Eigen::Vector3d u1 = X / X.norm();
        const Eigen::Vector3d in2 = R.transpose() * (X - t);
        const Eigen::Vector3d u2 = in2 / in2.norm();
        distances.push_back(one_minus_cos(first[j], u1) + one_minus_cos(second[j], u2));
    }
}

void eight_pts_ransac(const Bearings& first, const Bearings& second, std::vector<unsigned>& inliers,
                      Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    const std::size_t n = first.size();
    if (n != second.size() || n < kSampleSize) {
        inliers.clear();
        FQ_LOG(fq::log::ERROR) << "ERROR: eight_pts_ransac needs two equally long lists of at least " << kSampleSize
                               << " correspondences (got " << n << " and " << second.size() << ")";
        return;
    }
    // This is the sum for an error of 0.1° in both views, about 3.05e-6. The budget is shared:
    // with one view exact, the other may be off by about 0.14°.
    const double tau = 2.0 * (1.0 - std::cos(kTenthDegree));
    FQ_LOG(fq::log::VERBOSE) << "eight_pts_ransac::Threshold: " << tau;

    unsigned limit = 10;
    unsigned i = 0;
    unsigned performed = 0;
    std::uint64_t best_count = 0;
    double best_spread = std::numeric_limits<double>::max();
    std::vector<double> best_distances;
    Eigen::Matrix3d R_h = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t_h = Eigen::Vector3d::Zero();
    bool have_hypothesis = false;
    std::vector<unsigned> sample;
    std::vector<double> d;
    while (i < limit) {
        FQ_LOG(fq::log::VERBOSE) << "Iter " << i << " / " << limit << " nSamples= " << kSampleSize
                                 << " datasetSize= " << n;
        ++performed;
        // The length check above guarantees the k ≤ n that draw_distinct needs. For n = 8 about
        // 416 restarts would be expected, so it shuffles; for n = 12 about 22, so it redraws on
        // repeats.
        geometry_sampling::draw_distinct(kSampleSize, n, sample, geometry_sampling::rand_below);
        // If the solve fails, R_h and t_h still hold the previous hypothesis, which is scored
        // again; it cannot win a second time, since a tie needs a strictly smaller spread. Until a
        // first success nothing is scored.
        if (solve_eight_points(first, second, sample, R_h, t_h)) have_hypothesis = true;

        std::size_t k = 0;
        if (have_hypothesis) {
            getSelectedDistancesToModel(first, second, R_h, t_h, d);
            std::size_t valid = 0;
            double mean = 0.0;
            for (const double dj : d) {
                if (!(dj >= 0.0)) continue;
                ++valid;
                mean += dj;
                if (dj < tau) ++k;
            }
            // With no valid distance this is 0/0, but then k is 0 and the mean goes unused.
            mean /= double(valid);
            if (k >= kSampleSize) {
                double spread = 0.0;
                for (const double dj : d)
                    if (dj >= 0.0) spread += (dj - mean) * (dj - mean);
                spread /= double(valid);
                if (k > best_count || (k == best_count && spread < best_spread)) {
                    R = R_h;
                    t = t_h;
                    best_distances = d;
                    best_count = k;
                    best_spread = spread;
                }
                FQ_LOG(fq::log::VERBOSE) << "maxIterRANSAC=" << limit << ",  " << best_count << ", " << mean << "  -> ";
                // The ratio uses the best count so far, not this hypothesis's k, so a weaker later
                // sample does not loosen the limit.
                limit = detail::ransac_iteration_limit(limit, double(best_count) / double(n));
                FQ_LOG(fq::log::VERBOSE) << "maxIterRANSAC=" << limit;
                // No later sample can have more inliers. This exit skips ++i, which is why
                // performed is counted separately at the top of the loop.
                if (best_count == n) break;
            }
        }
        if (k < kSampleSize) FQ_LOG(fq::log::VERBOSE) << " no better";
        ++i;
        if (i == limit) FQ_LOG(fq::log::DEBUG) << "WARNING: Reached maximum iterations!";
    }

    const bool text = fq::log::is_enabled(fq::log::VERBOSE);
    // best_distances is empty when no hypothesis reached eight inliers, so inliers comes out empty
    // and the refit is skipped.
    const std::string best_outliers = split_inliers(
        best_distances, tau, inliers, "Outlier indices(" + std::to_string(best_distances.size()) + "):", text);
    FQ_LOG(fq::log::VERBOSE) << best_outliers;
    if (inliers.empty())
        FQ_LOG(fq::log::ERROR) << "Cannot re-estimate model with inliers";
    else
        eight_pts(first, second, inliers, R, t);

    // The refit may have moved the pose, so the distances are computed anew; the final list can
    // gain or lose members against the one used for fitting.
    getSelectedDistancesToModel(first, second, R, t, d);
    const std::string final_outliers = split_inliers(d, tau, inliers, "Outlier indices:", text);
    FQ_LOG(fq::log::VERBOSE) << final_outliers;
    FQ_LOG(fq::log::VERBOSE) << "Number of iterations: " << performed;
    FQ_LOG(fq::log::VERBOSE) << "R=\n" << R;
    FQ_LOG(fq::log::VERBOSE) << "t= " << t.transpose();
}

unsigned detail::ransac_iteration_limit(unsigned limit, double w) {
    // w⁸ is the chance that all eight drawn correspondences are inliers. For w = 0.8 it is about
    // 0.168 and the quotient 25.08, giving 25; w = 0.5 gives 1176, capped at 100. At w = 0.999 it
    // truncates to 0 and the current limit stays. The cap is compared in double, before the
    // conversion to unsigned.
    const double next = std::trunc(std::log(kOneMinusConfidence) / std::log(1.0 - std::pow(w, 8)));
    if (next > 0.0) limit = next >= double(kMaxIterations) ? kMaxIterations : unsigned(next);
    return std::min(limit, kMaxIterations);
}

void randSubsetId(const std::uint64_t& k, const std::uint64_t& n, std::vector<unsigned>& out) {
    out.clear();
    // Together the two returns leave 1 ≤ k ≤ n, so n is nonzero when rand_below takes the
    // remainder.
    if (k > n) return;
    if (k == 0) return;
    geometry_sampling::draw_distinct(std::size_t(k), std::size_t(n), out, geometry_sampling::rand_below);
}

}  // namespace RPp
