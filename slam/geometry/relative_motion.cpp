/*
 * Estimates the rotation or the translation between two views by drawing small samples, solving
 * each one directly and scoring the hypothesis against the correspondences. The two translation
 * loops count inliers by angle and share Consensus, which keeps the best score and shortens the
 * loop; the rotation loop runs a fixed number of rounds and keeps the lowest median error. Samples
 * come from the C library's rand or from Mersenne Twister engines seeded through next_seed, whose
 * source is process-wide state behind a mutex. Scoring by 1 − cos needs unit bearings, so callers
 * who pass bearings directly must normalise them.
 */
#include "slam/geometry/relative_motion.h"

#include "slam/core/rotation.h"
#include "slam/core/triangulation.h"
#include "slam/geometry/distinct_sample.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
// 1 − cos 0.2°, and ten times that for the three-point estimator.
constexpr double kTwoPointInlier = 6.0923422100511715e-6;
// Ten times the value of 1 − cos is only about √10 times the angle, so this limit is near 0.63°.
constexpr double kThreePointInlier = 6.0923422100511715e-5;
// 1 − 0.99 as double arithmetic gives it.
constexpr double kOneMinusConfidence = 0.010000000000000009;
constexpr double kMaxSmallRotation = 0.139626340159546;  // 8°
constexpr double kDegenerate = 1e-5;

// The engines' seeds: one value of std::random_device each, unless a test has set a source.
std::mutex seed_mutex;
// Guarded by seed_mutex for both reading and replacing.
std::function<std::uint32_t()> seed_source;

std::uint32_t next_seed() {
    {
        const std::lock_guard<std::mutex> lock(seed_mutex);
        // The source runs with the mutex held, so its calls are serialised and it may keep plain
        // state such as a counter. It must not call set_seed_source itself, because the mutex is
        // not recursive.
        if (seed_source) return seed_source();
    }
    std::random_device device;
    return std::uint32_t(device());
}

using geometry_sampling::draw_distinct;
using geometry_sampling::rand_below;

unsigned uniform_below(std::mt19937& engine, std::size_t n) {
    // The distribution includes both ends, hence n − 1: n = 5 draws 0 to 4. n must be at least 1,
    // as 0 would wrap around to the largest unsigned value.
    return std::uniform_int_distribution<unsigned>(0, unsigned(n - 1))(engine);
}

void normalise_if_nonzero(Eigen::Vector3d& v) {
    const double n2 = v.squaredNorm();
    if (n2 > 0.0) v /= std::sqrt(n2);
}

// Best-hypothesis bookkeeping shared by the two sampling loops.
struct Consensus {
    std::size_t best_count = 0;
    double best_spread = kLargest;
    // The starting value holds until the first hypothesis with enough inliers is offered; from
    // then on the limit lies between 10 and 16.
    int limit = 50;

    // errors: the inlier errors of one hypothesis over n correspondences. True when it becomes the
    // best. A hypothesis with more than half outliers is ignored; any other resets the limit.
    bool offer(const std::vector<double>& errors, std::size_t n) {
        const std::size_t k = errors.size();
        const double outliers = 1.0 - double(k) / double(n);
        // This return also covers an empty error list, which would otherwise divide by k = 0
        // below. Exactly half outliers is still accepted.
        if (outliers > 0.5) return false;
        double mean = 0;
        for (double e : errors) mean += e;
        mean /= double(k);
        double spread = 0;
        for (double e : errors) spread += (e - mean) * (e - mean);
        spread /= double(k);
        // On equal counts the lower variance of the errors wins, not the lower mean.
        const bool better = k > best_count || (k == best_count && spread < best_spread);
        if (better) {
            best_count = k;
            best_spread = spread;
        }
        // Outliers ≤ 0.5 keep the ratio finite, in [0, 16.01].
        const double w = 1.0 - outliers;
        // log(0.01) / log(1 − w²) is the number of rounds after which a sample of two inliers has
        // been drawn with 99 % probability. With w = 0.5 it is 4.605 / 0.288 ≈ 16.008, cut to 16;
        // with w = 0.8 it is about 4.5 and the floor of 10 applies. With w = 1 the divisor is
        // minus infinity, the ratio 0 and the limit again 10. The limit follows the latest
        // accepted hypothesis, even one that is not the best.
        limit = std::max(10, int(std::trunc(std::log(kOneMinusConfidence) / std::log(1.0 - w * w))));
        return better;
    }
};

// Rows x, z × x, z: an orthonormal frame when x and z are orthogonal unit vectors.
Eigen::Matrix3d frame_rows(const Eigen::Vector3d& x, const Eigen::Vector3d& z) {
    // Multiplying by F gives a vector's coordinates in this frame, and Fᵀ takes them back. The
    // middle row z × x makes the frame right-handed, so F is a rotation.
    Eigen::Matrix3d F;
    F.row(0) = x.transpose();
    F.row(1) = z.cross(x).transpose();
    F.row(2) = z.transpose();
    return F;
}

Eigen::Matrix3d rotation_of_small_vector(const Eigen::Vector3d& r) {
    // I + [r]× is a rotation only to first order: for r = (0, 0, 0.1) its first column has length
    // √1.01 ≈ 1.005. Going through the logarithm and the exponential brings the result back to a
    // proper rotation matrix.
    const Eigen::Matrix3d M = Eigen::Matrix3d::Identity() + w::skew_matrixd(r);
    return w::rotation_exp(w::accurate_rotation_log(M));
}

Eigen::Vector2d normalised_point(const Eigen::Vector3d& bearing) {
    // The third component must not be zero; estimate_rotation_SfSM filters for this beforehand.
    // The sign of the bearing is lost: (1, 2, −2) and (−1, −2, 2) both give (−0.5, −1).
    return Eigen::Vector2d(bearing.x() / bearing.z(), bearing.y() / bearing.z());
}

}  // namespace

namespace relative_motion_testing {

void set_seed_source(std::function<std::uint32_t()> source) {
    const std::lock_guard<std::mutex> lock(seed_mutex);
    seed_source = std::move(source);
}

}  // namespace relative_motion_testing

bool algo2P_translation(const BearingPair& c1, const BearingPair& c2, const Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    const Eigen::Vector3d Rb1 = R * c1.second, Rb2 = R * c2.second;
    // Each bearing pair, once in a common frame, spans a plane that also contains the baseline.
    // Both normals are therefore orthogonal to t, and their cross product gives its line but not
    // its sign.
    const Eigen::Vector3d q1 = c1.first.cross(Rb1), q2 = c2.first.cross(Rb2);
    // For unit bearings the norm is the sine of the angle between the two rays; below the limit
    // they are nearly parallel and the plane is undefined.
    if (q1.norm() < kDegenerate || q2.norm() < kDegenerate) return false;
    t = q1.cross(q2);
    normalise_if_nonzero(t);
    // Moving the camera along t shifts the seen direction against t, which fixes the sign. For X =
    // (0, 0, 5) and t = (1, 0, 0), a = (0, 0, 1) and R·b ≈ (−0.196, 0, 0.981), so the product is
    // +0.196; −t would fail.
    const auto both_in_front = [&] { return (c1.first - Rb1).dot(t) >= 0 && (c2.first - Rb2).dot(t) >= 0; };
    if (both_in_front()) return true;
    t = -t;
    return both_in_front();
}

Eigen::Vector3d estimate_translation_w_known_rotation(const std::vector<BearingPair>& correspondences,
                                                      const Eigen::Matrix3d& R) {
    const std::size_t n = correspondences.size();
    Eigen::Vector3d best = Eigen::Vector3d::Zero();
    if (n < 6) return best;
    Consensus consensus;
    std::vector<unsigned> sample;
    std::vector<double> errors;
    // limit is read afresh every round because offer changes it, so the loop may end right after a
    // good hypothesis. Rounds whose sample cannot be solved count as well.
    for (int iteration = 0; iteration < consensus.limit; ++iteration) {
        draw_distinct(2, n, sample, rand_below);
        Eigen::Vector3d t;
        if (!algo2P_translation(correspondences[sample[0]], correspondences[sample[1]], R, t)) continue;
        errors.clear();
        for (const BearingPair& c : correspondences) {
            // from1 keeps the origin a new w::Ray has, which must be zero because camera 1 is the
            // origin of this frame.
            w::Ray from1, from2;
            from1.direction = c.first;
            from2.origin = t;
            from2.direction = R * c.second;
            Eigen::Vector3d X;
            // A correspondence that cannot be triangulated adds no error but still counts in n, so
            // offer treats it as an outlier.
            if (!w::triangulate_mid_point(from1, from2, X)) continue;
            Eigen::Vector3d u = R.transpose() * (X - t);
            normalise_if_nonzero(u);
            // The scale of t is free, but X scales with it and the angle stays the same. A point
            // behind camera 2 gives a value near 2 and is no inlier; a NaN fails the comparison
            // too.
            const double e = 1.0 - c.second.dot(u);
            if (e < kTwoPointInlier) errors.push_back(e);
        }
        if (consensus.offer(errors, n)) best = t;
    }
    return best;
}

void translation_estimation(const std::vector<PixelPair>& pixel_pairs, const UCM& camera, const Eigen::Matrix3d& R,
                            Eigen::Vector3d& t) {
    std::vector<BearingPair> correspondences;
    correspondences.reserve(pixel_pairs.size());
    for (const PixelPair& p : pixel_pairs) {
        Eigen::Vector3d a = camera.raytrace(p.first), b = camera.raytrace(p.second);
        // The inlier test takes the dot product of two directions as a cosine, so rays of other
        // lengths would shift the threshold.
        normalise_if_nonzero(a);
        normalise_if_nonzero(b);
        correspondences.emplace_back(a, b);
    }
    t = estimate_translation_w_known_rotation(correspondences, R);
}

bool algo2P_rotation_SfSM(const PixelPair& p1, const PixelPair& p2, Eigen::Vector3d& r) {
    const Eigen::Vector2d &a = p1.first, &b = p1.second, &c = p2.first, &d = p2.second;
    // The two expressions are the coefficients of r[0] in the first two rows of A; with both near
    // zero the first pair says nothing about that component. This test and the next read only p1,
    // so the order of the pairs can matter.
    if (std::abs(a.y() * b.x()) <= kDegenerate && std::abs(a.y() * b.y() + 1) <= kDegenerate) return false;
    if (std::abs(a.x() * b.x() + a.y() * b.y()) <= kDegenerate) return false;
    if (std::abs(a.x() * d.x() + a.y() * d.y()) <= kDegenerate && std::abs(c.x() * d.x() + c.y() * d.y()) <= kDegenerate)
        return false;
    // Eigen computes thin U and V only for a dynamic column count.
    Eigen::MatrixXd A(4, 3);
    Eigen::VectorXd y(4);
    // Each pair gives two rows, obtained by multiplying b = proj(a − r × a) with its denominator 1
    // + r[1]·a.x − r[0]·a.y and collecting the terms in r. Four equations for three unknowns are
    // then solved by least squares.
    A << a.y() * b.x(), -a.x() * b.x() - 1, a.y(),  //
        a.y() * b.y() + 1, -a.x() * b.y(), -a.x(),  //
        c.y() * d.x(), -c.x() * d.x() - 1, c.y(),   //
        c.y() * d.y() + 1, -c.x() * d.y(), -c.x();
    y << b.x() - a.x(), b.y() - a.y(), d.x() - c.x(), d.y() - c.y();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Vector3d solution = svd.solve(y);
    // The norm is the rotation angle in radians. The linear model holds only for small angles, so
    // larger solutions are discarded before r is touched.
    if (solution.norm() > kMaxSmallRotation) return false;
    r = solution;
    return true;
}

bool algo2P_rotation_SfSM(const PixelPair& p1, const PixelPair& p2, Eigen::Matrix3d& R) {
    Eigen::Vector3d r;
    if (!algo2P_rotation_SfSM(p1, p2, r)) return false;
    // The linear system describes view 1 to view 2 as I − [r]×. R goes the other way, which is why
    // the helper starts from I + [r]×.
    R = rotation_of_small_vector(r);
    return true;
}

void estimate_rotation_SfSM(const std::vector<BearingPair>& correspondences, Eigen::Matrix3d& R) {
    std::vector<BearingPair> usable;
    usable.reserve(correspondences.size());
    for (const BearingPair& c : correspondences)
        if (c.first.z() != 0.0 && c.second.z() != 0.0) usable.push_back(c);
    // Set before the early return, so R is valid even when too few correspondences remain.
    R.setIdentity();
    if (usable.size() < 2) return;

    Eigen::Vector3d best = Eigen::Vector3d::Zero();
    double best_median = kLargest;
    std::vector<BearingPair> sample;
    std::vector<double> errors(usable.size());
    for (int iteration = 0; iteration < 24; ++iteration) {
        randSubset(2, usable, sample);
        const PixelPair p1(normalised_point(sample[0].first), normalised_point(sample[0].second));
        const PixelPair p2(normalised_point(sample[1].first), normalised_point(sample[1].second));
        Eigen::Vector3d r;
        if (!algo2P_rotation_SfSM(p1, p2, r)) continue;
        for (std::size_t j = 0; j < usable.size(); ++j) {
            const Eigen::Vector2d a = normalised_point(usable[j].first), b = normalised_point(usable[j].second);
            // Same model as in the solver, now evaluated for every correspondence: r = (0, 0.1, 0)
            // takes a = (0, 0) to x = −0.1, y = 0.
            const double D = 1 + r[1] * a.x() - r[0] * a.y();
            const double x = (a.x() + r[2] * a.y() - r[1]) / D;
            const double y = (a.y() - r[2] * a.x() + r[0]) / D;
            const double e = (x - b.x()) * (x - b.x()) + (y - b.y()) * (y - b.y());
            // A NaN would break the ordering the selection relies on.
            errors[j] = std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
        }
        // Index size / 2 is the upper median: the third smallest of 5 errors, also the third
        // smallest of 4. nth_element reorders errors, which is harmless as the next solved sample
        // rewrites every entry.
        const auto middle = errors.begin() + std::ptrdiff_t(errors.size() / 2);
        std::nth_element(errors.begin(), middle, errors.end());
        // best_median starts at the largest finite double, so a hypothesis with an infinite median
        // is never taken.
        if (*middle < best_median) {
            best_median = *middle;
            best = r;
        }
    }
    R = rotation_of_small_vector(best);
}

void randSubset(unsigned k, const std::vector<BearingPair>& in, std::vector<BearingPair>& out) {
    if (in.size() < k) {
        out.clear();
        return;
    }
    // in and out must be different vectors: out is resized here while in is still to be read.
    out.resize(k);
    std::vector<unsigned> sample;
    draw_distinct(k, in.size(), sample, rand_below);
    for (unsigned i = 0; i < k; ++i) out[i] = in[sample[i]];
}

std::vector<unsigned> randIdSubset(const unsigned& k, const unsigned& n) {
    if (k > n) return {};
    std::vector<unsigned> ids(k, n);
    // Returning before the engine is built means that an empty request uses up no seed.
    if (k == 0) return ids;
    std::mt19937 engine(next_seed());
    draw_distinct(k, n, ids, [&](std::size_t m) { return uniform_below(engine, m); });
    return ids;
}

bool solve_p2p5(const Eigen::Vector3d& X1, const Eigen::Vector3d& X2, const Eigen::Vector3d& X3,
                const Eigen::Vector3d& b1, const Eigen::Vector3d& b2, const Eigen::Vector3d&,
                const Eigen::Matrix3d& R, Eigen::Vector3d& C) {
    const Eigen::Vector3d d2 = X2 - X1, d3 = X3 - X1;
    // The norm is twice the triangle's area in squared map units, so the limit depends on the
    // map's scale. It also catches X1 = X2, which would leave no direction for the point frame.
    if (d2.cross(d3).norm() <= 1e-7) return false;

    // Camera frame T from the two bearings, point frame N from the three points.
    Eigen::Vector3d n = b1.cross(b2);
    normalise_if_nonzero(n);
    const Eigen::Matrix3d T = frame_rows(b1, n);
    Eigen::Vector3d l = d2;
    normalise_if_nonzero(l);
    Eigen::Vector3d m = l.cross(d3);
    normalise_if_nonzero(m);
    const Eigen::Matrix3d N = frame_rows(l, m);
    const double d12 = d2.norm();

    const double cos_beta = b1.dot(b2);
    // 1 / sin²β − 1 is cot²β; the root loses the sign, which cos β restores. cos β = 0.5 gives
    // √(1/0.75 − 1) ≈ 0.577, the cotangent of 60°, and −0.5 gives −0.577. b1 and b2 must be unit
    // vectors.
    double cot_beta = std::sqrt(1.0 / (1.0 - cos_beta * cos_beta) - 1.0);
    if (cos_beta < 0) cot_beta = -cot_beta;

    // Q takes directions from the point frame through world and camera into the bearing frame.
    // Knowing R makes it fully known, so two bearings are enough to place the centre.
    const Eigen::Matrix3d Q = T * R.transpose() * N.transpose();
    // α is the angle at X1 between the line to X2 and the line to the camera, hence the minus: b1
    // points towards X1, not away from it. θ is the tilt of the viewing plane about the line X1X2.
    const double cos_alpha = -Q(0, 0), sin_alpha = Q(1, 0);
    const double cos_theta = Q(2, 2), sin_theta = -Q(2, 1);
    // By the law of sines in the triangle C, X1, X2, the distance from C to X1 is d12·k. With α =
    // 90° and β = 45°, k is 1 and the camera stands d12 away from X1.
    const double k = sin_alpha * cot_beta + cos_alpha;
    const Eigen::Vector3d C_eta(d12 * cos_alpha * k, d12 * sin_alpha * cos_theta * k, d12 * sin_alpha * sin_theta * k);
    C = X1 + N.transpose() * C_eta;
    return true;
}

Eigen::Vector3d estimate_translation_p2p5_ransac(const std::vector<Eigen::Vector3d>& points,
                                                 const std::vector<BearingPair>& correspondences,
                                                 const Eigen::Matrix3d& R) {
    const std::size_t n = correspondences.size();
    Eigen::Vector3d best = Eigen::Vector3d::Zero();
    if (n < 3 || points.size() != n) return best;
    Consensus consensus;
    std::vector<unsigned> s;
    std::vector<double> errors;
    for (int iteration = 0; iteration < consensus.limit; ++iteration) {
        // A new engine takes one new seed each round, so a test source that returns a constant
        // makes every round draw the same sample.
        std::mt19937 engine(next_seed());
        draw_distinct(3, n, s, [&](std::size_t m) { return uniform_below(engine, m); });
        Eigen::Vector3d C;
        if (!solve_p2p5(points[s[0]], points[s[1]], points[s[2]], correspondences[s[0]].second,
                        correspondences[s[1]].second, correspondences[s[2]].second, R, C))
            continue;
        errors.clear();
        for (std::size_t j = 0; j < n; ++j) {
            Eigen::Vector3d u = R.transpose() * (points[j] - C);
            normalise_if_nonzero(u);
            // The sign of the direction counts, so a point behind the camera scores near 2 and
            // drops out without a depth test.
            const double e = 1.0 - correspondences[j].second.dot(u);
            if (e < kThreePointInlier) errors.push_back(e);
        }
        if (consensus.offer(errors, n)) best = C;
    }
    return best;
}
