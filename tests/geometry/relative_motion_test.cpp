// Relative rotation and translation estimators: the minimal solvers' special cases, the sentinels
// of every sampler on too little data, and the estimators on synthetic two-view data against the
// truth, OpenCV's essential-matrix pose and an uncentred Kabsch fit.
#include "slam/core/rotation.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/relative_motion.h"

#include "two_view_fixtures.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>

namespace {

using namespace geotest;

// The inputs need not have unit length, and the result stays accurate near 0 and π, where acos of
// a dot product loses digits. Opposite vectors give π, so a translation with the wrong sign does
// not pass as close.
double angle_between(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b));
}

// The angle in radians of the rotation that takes A to B; equal matrices give 0.
double rotation_angle(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle();
}

// Fixes the engines' seeds for one test: a sequence from a seeded generator.
class FixedSeeds {
public:
    // The lambda shares ownership of the generator, so it outlives this constructor, and copies of
    // the lambda advance one common sequence instead of each restarting it.
    explicit FixedSeeds(std::uint32_t seed) {
        auto rng = std::make_shared<std::mt19937>(seed);
        relative_motion_testing::set_seed_source([rng] { return std::uint32_t((*rng)()); });
    }
    // Passes an empty source rather than the one that was set before. Objects of this class
    // therefore do not nest: once an inner one ends, the outer one's sequence is no longer
    // installed.
    ~FixedSeeds() { relative_motion_testing::set_seed_source({}); }
};

// rand() was not called since srand(seed).
bool rand_untouched_since(unsigned seed) {
    // Compares the next draw with the first draw after reseeding. The check itself consumes
    // numbers and leaves the generator one draw past srand(seed), so callers must seed again
    // before the next check.
    const int next = std::rand();
    std::srand(seed);
    return std::rand() == next;
}

TEST(RelativeMotion, MinimalSolverSpecialCases) {
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    // a1 = R·b1: the first epipolar-plane normal vanishes.
    Eigen::Vector3d t(9, 9, 9);
    EXPECT_FALSE(algo2P_translation({{0, 0, 1}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}}, I, t));
    EXPECT_EQ(t, Eigen::Vector3d(9, 9, 9));
    // The direction is ±(0, 1, 0); the sign makes (aᵢ − bᵢ)·t ≥ 0 for both pairs.
    ASSERT_TRUE(algo2P_translation({{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}, I, t));
    // The normals a × b are (0, 0, 1) and (-1, 0, 0), and their cross product is (0, -1, 0). With
    // it (a₁ − b₁)·t = (1, -1, 0)·(0, -1, 0) = 1 and (a₂ − b₂)·t = (0, -1, 1)·(0, -1, 0) = 1, so
    // this sign stands.
    EXPECT_LT((t - Eigen::Vector3d(0, -1, 0)).norm(), 1e-15);

    // Identical points in both views: r = 0.
    Eigen::Vector3d r(9, 9, 9);
    // Zero rotation is a valid answer, not a degenerate sample, so the solver must return true.
    const PixelPair p1{{0.2, 0.1}, {0.2, 0.1}}, p2{{-0.3, 0.25}, {-0.3, 0.25}};
    ASSERT_TRUE(algo2P_rotation_SfSM(p1, p2, r));
    EXPECT_LT(r.norm(), 1e-15);

    // Exact data of the linear model: accepted at 0.13, refused above 8° (0.14), output untouched.
    const auto view2 = [](const Eigen::Vector3d& rv, const Eigen::Vector2d& a) {
        // Applies I − [r]×, the first-order form of the inverse rotation, rather than a true
        // rotation. The solver can then recover r to rounding; at 0.13 rad the neglected
        // second-order terms, near 0.13² = 0.017, would swamp the 1e-12 tolerance.
        const Eigen::Vector3d b = (Eigen::Matrix3d::Identity() - w::skew_matrixd(rv)) * Eigen::Vector3d(a.x(), a.y(), 1);
        return Eigen::Vector2d(b.x() / b.z(), b.y() / b.z());
    };
    for (const double norm : {0.13, 0.14}) {
        const Eigen::Vector3d rv = norm * Eigen::Vector3d(1, -2, 0.5).normalized();
        const Eigen::Vector2d a(0.2, 0.1), c(-0.3, 0.25);
        Eigen::Vector3d out(9, 9, 9);
        const bool ok = algo2P_rotation_SfSM({a, view2(rv, a)}, {c, view2(rv, c)}, out);
        EXPECT_EQ(ok, norm < 0.1396);
        // This bites only on refusal, where the output must still hold the nines; on success it
        // compares the value with itself.
        EXPECT_EQ(out, ok ? out : Eigen::Vector3d(9, 9, 9));
        if (ok) {
            EXPECT_LT((out - rv).norm(), 1e-12);
            Eigen::Matrix3d R;
            // The matrix overload must return the full rotation for the vector r, orthonormal, and
            // not the linear I + [r]× of the model.
            ASSERT_TRUE(algo2P_rotation_SfSM({a, view2(rv, a)}, {c, view2(rv, c)}, R));
            EXPECT_LT((R - Eigen::Matrix3d(Eigen::AngleAxisd(rv.norm(), rv.normalized()))).norm(), 1e-12);
        }
    }

    // Collinear world points give no centre; the third bearing is never read.
    Eigen::Vector3d C(9, 9, 9);
    EXPECT_FALSE(solve_p2p5({0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {0, 0, 1}, {0.2, 0, 1}, {0.4, 0, 1}, I, C));
    EXPECT_EQ(C, Eigen::Vector3d(9, 9, 9));
    // The camera sits at the origin with identity rotation, so each point's direction is its own
    // bearing and the expected centre is zero.
    const Eigen::Vector3d X1(0, 0, 5), X2(1, 0, 5), X3(0, 1, 6);
    Eigen::Vector3d Ca, Cb;
    ASSERT_TRUE(solve_p2p5(X1, X2, X3, X1.normalized(), X2.normalized(), X3.normalized(), I, Ca));
    // An arbitrary third bearing must leave the result equal to the last bit, which shows that
    // only the third point takes part.
    ASSERT_TRUE(solve_p2p5(X1, X2, X3, X1.normalized(), X2.normalized(), Eigen::Vector3d(7, -3, 0), I, Cb));
    EXPECT_EQ(Ca, Cb);
    EXPECT_LT(Ca.norm(), 1e-12);

    // A permutation of all indices.
    for (int i = 0; i < 20; ++i) {
        std::vector<unsigned> ids = randIdSubset(3, 3);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<unsigned>{0, 1, 2}));
    }
}

// Every sampler on fewer correspondences than a sample needs, on none, and on bearings the
// rotation estimator cannot use: its sentinel, no hang, nothing read past the end.
TEST(RelativeMotion, SamplerSentinels) {
    const BearingPair pair{{0.1, 0.2, 1}, {0.1, 0.25, 1}};
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();

    // Filled beforehand, so that an early return without clearing the output would be noticed.
    std::vector<BearingPair> out{pair, pair, pair};
    for (const std::size_t n : {0u, 1u}) {
        randSubset(2, std::vector<BearingPair>(n, pair), out);
        EXPECT_TRUE(out.empty()) << n;
    }
    randSubset(0, {}, out);
    EXPECT_TRUE(out.empty());

    EXPECT_TRUE(randIdSubset(4, 3).empty());
    EXPECT_TRUE(randIdSubset(1, 0).empty());
    EXPECT_TRUE(randIdSubset(0, 0).empty());

    // With z = 0 these bearings have no image coordinates x/z, y/z. The list is long enough for a
    // sample, so its length alone does not give the problem away.
    const std::vector<BearingPair> zero_z(10, BearingPair{{1, 0, 0}, {0, 1, 0}});
    for (const std::vector<BearingPair>& list : {std::vector<BearingPair>{}, std::vector<BearingPair>{pair}, zero_z}) {
        // The sevens show that the identity is actually written, not left over from the caller.
        Eigen::Matrix3d R = Eigen::Matrix3d::Constant(7);
        estimate_rotation_SfSM(list, R);
        EXPECT_EQ(R, I) << list.size();
    }
    // One usable correspondence among unusable ones is still too few.
    std::vector<BearingPair> one_usable = zero_z;
    // The list now has 11 entries but one usable one, so the estimator has to count after
    // filtering; drawing two distinct usable entries would never succeed.
    one_usable.push_back(pair);
    Eigen::Matrix3d R = Eigen::Matrix3d::Constant(7);
    estimate_rotation_SfSM(one_usable, R);
    EXPECT_EQ(R, I);

    const std::vector<Eigen::Vector3d> points{{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 6}};
    const std::vector<BearingPair> four(4, pair);
    // The zero vector is the failure value. The four calls cover no data, two points where a
    // sample needs three, and lists of unequal length in both directions.
    EXPECT_EQ(estimate_translation_p2p5_ransac({}, {}, I), Eigen::Vector3d::Zero());
    EXPECT_EQ(estimate_translation_p2p5_ransac({points[0], points[1]}, {pair, pair}, I), Eigen::Vector3d::Zero());
    EXPECT_EQ(estimate_translation_p2p5_ransac(points, {pair, pair, pair}, I), Eigen::Vector3d::Zero())
        << "the parallel lists differ in length";
    EXPECT_EQ(estimate_translation_p2p5_ransac({points[0], points[1], points[2]}, four, I), Eigen::Vector3d::Zero());

    // Up to five correspondences the function must return before sampling. The seed is set again
    // in each pass because rand_untouched_since draws numbers itself.
    for (std::size_t n = 0; n <= 5; ++n) {
        std::srand(99);
        EXPECT_EQ(estimate_translation_w_known_rotation(std::vector<BearingPair>(n, pair), I), Eigen::Vector3d::Zero());
        EXPECT_TRUE(rand_untouched_since(99)) << n << " correspondences draw nothing";
    }
    // Only duplicates, no pair with |a × R·b| ≥ 1e-5: every iteration fails, the result is zero.
    const std::vector<BearingPair> parallel(8, BearingPair{{0, 0, 1}, {0, 0, 1}});
    EXPECT_EQ(estimate_translation_w_known_rotation(parallel, I), Eigen::Vector3d::Zero());
    // All samples degenerate for the rotation: the identity.
    R = Eigen::Matrix3d::Constant(7);
    estimate_rotation_SfSM(parallel, R);
    EXPECT_EQ(R, I);
}

// The sampling iterations estimate_translation_w_known_rotation ran since srand(seed): the rand()
// calls it made, found by replaying the sequence, cut into pairs modulo n; a pair of equal indices
// is a restart, not an iteration.
int translation_iterations_since(unsigned seed, std::size_t n) {
    // Draws one number as a marker, then replays the sequence until it turns up; the numbers
    // before it are the calls made. The seed must have been set just before the estimator ran,
    // with no other draws in between. The cap ends the search if the marker is never met.
    const int next = std::rand();
    std::srand(seed);
    int calls = 0;
    while (std::rand() != next && calls < 1000000) ++calls;
    std::srand(seed);
    int iterations = 0;
    // Two draws make one sample. With n = 8, draws 13 and 21 both give index 5, so that pair is a
    // restart. Fifty iterations with two restarts thus show up as 104 calls.
    for (int used = 0; used < calls; used += 2) {
        const std::size_t a = std::size_t(std::rand()) % n, b = std::size_t(std::rand()) % n;
        if (a != b) ++iterations;
    }
    return iterations;
}

TEST(RelativeMotion, TranslationIterationLimits) {
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    // No pair gives a hypothesis: the initial limit of 50.
    const std::vector<BearingPair> parallel(8, BearingPair{{0, 0, 1}, {0, 0, 1}});
    std::srand(5);
    estimate_translation_w_known_rotation(parallel, I);
    EXPECT_EQ(translation_iterations_since(5, parallel.size()), 50);

    // Every correspondence an inlier: the first hypothesis drops the limit to 10.
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(-1, 1);
    // With identity rotation, camera 2 at centre t sees X along X − t, so every pair below fits
    // this translation exactly.
    const Eigen::Vector3d t(0.5, 0.1, 0.05);
    std::vector<BearingPair> all_inliers;
    for (int k = 0; k < 20; ++k) {
        const Eigen::Vector3d X(u(rng), u(rng), 4 + u(rng));
        all_inliers.emplace_back(X.normalized(), (X - t).normalized());
    }
    std::srand(6);
    const Eigen::Vector3d estimate = estimate_translation_w_known_rotation(all_inliers, I);
    EXPECT_EQ(translation_iterations_since(6, all_inliers.size()), 10);
    // Bearings fix only the direction of the translation, so the estimate is compared with the
    // unit vector, sign included.
    EXPECT_LT((estimate - t.normalized()).norm(), 1e-9);
}

// View 1 at the origin; camera 2 with rotation R (view 2 → view 1) at centre t.
struct TwoViews {
    UCM camera = pinhole();
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    // Parallel to `inlier`: entry i of both lists describes the same correspondence.
    std::vector<PixelPair> pixels;
    std::vector<bool> inlier;
};

TwoViews make_two_views(std::mt19937& rng, double outlier_fraction, double noise_px) {
    std::uniform_real_distribution<double> u(-1, 1);
    // A normal distribution needs a positive deviation. The 1 only satisfies that when noise_px is
    // 0, in which case the distribution is never sampled.
    std::normal_distribution<double> noise(0, noise_px > 0 ? noise_px : 1);
    TwoViews v;
    v.R = random_axis_rotation(rng, 0.1);
    v.t = Eigen::Vector3d(0.8 + 0.2 * u(rng), 0.2 * u(rng), 0.2 * u(rng));
    // The poses point at v.camera and are used only inside this function, so returning v leaves no
    // pose behind that refers to the old object.
    const CameraPose c1(fq::Transform_<double>(), &v.camera), c2(fq::Transform_<double>(v.R, v.t), &v.camera);
    const int count = 200;
    // The cap keeps the loop finite if few points are seen by both cameras; fewer than 200 pairs
    // could then be returned.
    for (int attempt = 0; attempt < 100000 && int(v.pixels.size()) < count; ++attempt) {
        const Eigen::Vector3d X(2 * u(rng), 1.5 * u(rng), 3 + u(rng));
        Eigen::Vector2d a, b;
        if (!project(c1, X, a) || !project(c2, X, b)) continue;
        // The outliers fill the front of the list: a fraction of 0.4 makes the first 80 of 200
        // pairs outliers. An estimator that did not shuffle or sample would meet them first.
        const bool outlier = int(v.pixels.size()) < int(outlier_fraction * count);
        // The second pixel is redrawn independently of X, with u from 20 to 620 and v from 20 to
        // 460.
        if (outlier) b = Eigen::Vector2d(320 + 300 * u(rng), 240 + 220 * u(rng));
        if (noise_px > 0) {
            a += Eigen::Vector2d(noise(rng), noise(rng));
            b += Eigen::Vector2d(noise(rng), noise(rng));
        }
        v.pixels.emplace_back(a, b);
        v.inlier.push_back(!outlier);
    }
    return v;
}

TEST(RelativeMotion, TranslationWithKnownRotationIsExactWithoutNoise) {
    std::mt19937 rng(71);
    std::srand(71);
    for (const double outliers : {0.0, 0.2, 0.4}) {
        for (int i = 0; i < 10; ++i) {
            const TwoViews v = make_two_views(rng, outliers, 0);
            Eigen::Vector3d t;
            translation_estimation(v.pixels, v.camera, v.R, t);
            // The scale of the baseline cannot be seen in two views. The tight bound also means
            // that no outlier may influence the final direction.
            EXPECT_LT((t - v.t.normalized()).norm(), 1e-9) << "outliers " << outliers;
        }
    }
}

TEST(RelativeMotion, TranslationWithNoiseAgreesWithOpenCvEssentialMatrix) {
    std::mt19937 rng(72);
    std::srand(72);
    // OpenCV samples from its own generator, which srand does not reach, so it needs a separate
    // seed.
    cv::setRNGSeed(72);
    for (const double outliers : {0.2, 0.4}) {
        for (int i = 0; i < 10; ++i) {
            const TwoViews v = make_two_views(rng, outliers, 0.5);
            std::vector<cv::Point2d> n1, n2;
            for (const PixelPair& p : v.pixels) {
                const Eigen::Vector3d a = v.camera.raytrace(p.first), b = v.camera.raytrace(p.second);
                // Division by z gives coordinates on the plane z = 1. That is why OpenCV receives
                // an identity camera matrix below, and why its threshold of 2e-3 is in those units
                // and not in pixels.
                n1.emplace_back(a.x() / a.z(), a.y() / a.z());
                n2.emplace_back(b.x() / b.z(), b.y() / b.z());
            }
            cv::Mat mask;
            const cv::Mat E = cv::findEssentialMat(n1, n2, cv::Mat::eye(3, 3, CV_64F), cv::RANSAC, 0.999, 2e-3, mask);
            cv::Mat R_cv, t_cv;
            cv::recoverPose(E, n1, n2, cv::Mat::eye(3, 3, CV_64F), R_cv, t_cv, mask);
            Eigen::Matrix3d Rc;
            Eigen::Vector3d tc;
            for (int r = 0; r < 3; ++r) {
                tc[r] = t_cv.at<double>(r);
                for (int c = 0; c < 3; ++c) Rc(r, c) = R_cv.at<double>(r, c);
            }
            // OpenCV's pose maps view 1 to view 2, x₂ = Rc·x₁ + tc. The convention here is the
            // reverse, so the rotation is transposed and the centre of camera 2 in view 1 is
            // −Rcᵀ·tc.
            const Eigen::Matrix3d R = Rc.transpose();
            const Eigen::Vector3d reference = -(R * tc);
            Eigen::Vector3d t;
            // OpenCV's rotation is passed in place of the true one, so both translations rest on
            // the same rotation and only the translation step is compared.
            translation_estimation(v.pixels, v.camera, R, t);
            // This must come before the angle check: a zero vector would give atan2(0, 0) = 0
            // there and count as perfect agreement.
            ASSERT_NEAR(t.norm(), 1.0, 1e-12) << "a hypothesis was kept";
            EXPECT_LT(angle_between(t, reference), 2.0 * M_PI / 180) << "outliers " << outliers << " truth-ours " << angle_between(t, v.t) << " truth-cv " << angle_between(reference, v.t);
        }
    }
}

TEST(RelativeMotion, RotationOfPureRotationDataWithinTheSquaredAngle) {
    std::mt19937 rng(73);
    std::srand(73);
    std::uniform_real_distribution<double> u(-1, 1);
    const UCM camera = pinhole();
    for (int i = 0; i < 40; ++i) {
        // Runs from 0.5° at i = 0 to 5° at i = 39, staying below the solver's limit of 8°.
        const double theta = (0.5 + 4.5 * (i / 39.0)) * M_PI / 180;
        const Eigen::Matrix3d R = Eigen::AngleAxisd(theta, Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized())
                                      .toRotationMatrix();
        std::vector<BearingPair> correspondences;
        Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
        while (correspondences.size() < 100) {
            const Eigen::Vector3d a = camera.raytrace(Eigen::Vector2d(320 + 300 * u(rng), 240 + 220 * u(rng)));
            const Eigen::Vector3d b = R.transpose() * a;
            // Such a direction is nearly sideways or behind the second view, where dividing by z
            // is useless. Skipped draws do not count towards the 100.
            if (b.z() <= 0.1) continue;
            // The first 30 pairs are outliers with an unrelated second bearing. They stay out of
            // M, so the reference is fitted to the 70 inliers alone.
            if (correspondences.size() < 30) {
                correspondences.emplace_back(a, camera.raytrace(Eigen::Vector2d(320 + 300 * u(rng), 240 + 220 * u(rng))));
            } else {
                correspondences.emplace_back(a, b);
                M += a * b.transpose();
            }
        }
        // Uncentred Kabsch: the rotation best mapping the inliers' second bearings onto the first.
        const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
        // The determinant is 1 or -1. In the second case the last axis is flipped, so that the
        // reference is a rotation and not a reflection.
        D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant();
        const Eigen::Matrix3d reference = svd.matrixU() * D * svd.matrixV().transpose();

        Eigen::Matrix3d estimate;
        estimate_rotation_SfSM(correspondences, estimate);
        // The estimator's model is linear in the angle, so its error may grow with the square:
        // about 0.0076 rad at 5°, but only 0.000076 rad at 0.5°.
        EXPECT_LT(rotation_angle(estimate, reference), theta * theta) << "theta " << theta;
    }
}

TEST(RelativeMotion, CentreFromTwoBearingsAndAThirdPoint) {
    std::mt19937 rng(74);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Matrix3d R = random_axis_rotation(rng, 3.0);
        const Eigen::Vector3d C(u(rng), u(rng), u(rng));
        Eigen::Vector3d X[3], b[3];
        for (int k = 0; k < 3; ++k) {
            X[k] = C + R * Eigen::Vector3d(2 * u(rng), 2 * u(rng), 4 + u(rng));
            // R is camera to world, so its transpose brings the offset from the centre into the
            // camera frame, undoing the line above.
            b[k] = (R.transpose() * (X[k] - C)).normalized();
        }
        Eigen::Vector3d estimate;
        ASSERT_TRUE(solve_p2p5(X[0], X[1], X[2], b[0], b[1], b[2], R, estimate));
        EXPECT_LT((estimate - C).norm(), 1e-9);
    }
}

TEST(RelativeMotion, CentreSamplingWithOutliers) {
    std::mt19937 rng(75);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 10; ++i) {
        const Eigen::Matrix3d R = random_axis_rotation(rng, 3.0);
        const Eigen::Vector3d C(u(rng), u(rng), u(rng));
        std::vector<Eigen::Vector3d> points;
        std::vector<BearingPair> correspondences;
        for (int k = 0; k < 60; ++k) {
            const Eigen::Vector3d X = C + R * Eigen::Vector3d(2 * u(rng), 2 * u(rng), 4 + u(rng));
            Eigen::Vector3d b = (R.transpose() * (X - C)).normalized();
            // Six blocks of ten with three outliers each leave 42 of the 60 bearings correct.
            if (k % 10 < 3) b = Eigen::Vector3d(u(rng), u(rng), 1).normalized();  // 30 % outliers
            points.push_back(X);
            // The first bearing is left at zero, yet the centre must come out to 1e-9: the
            // estimate has to rest on the points and the second bearings.
            correspondences.emplace_back(Eigen::Vector3d::Zero(), b);
        }
        // Each scene gets its own seed, so a failure at a given i can be repeated.
        const FixedSeeds seeds(750 + i);
        const Eigen::Vector3d estimate = estimate_translation_p2p5_ransac(points, correspondences, R);
        EXPECT_LT((estimate - C).norm(), 1e-9);
        // The same seeds draw the same samples.
        const FixedSeeds again(750 + i);
        // Creating `again` replaced the source set by `seeds` and restarted the sequence. The same
        // draws lead to the same arithmetic, so the results are compared exactly.
        EXPECT_EQ(estimate_translation_p2p5_ransac(points, correspondences, R), estimate);
    }
}

TEST(RelativeMotion, IndexSubsetsAreDistinctAndSeeded) {
    for (unsigned n : {1u, 2u, 5u, 50u}) {
        // The step is at least 1, since n / 5 is 0 for small n and the loop would not advance. For
        // these sizes k reaches both 0 and n; with n = 50 it takes 0, 10, up to 50.
        for (unsigned k = 0; k <= n; k += std::max(1u, n / 5)) {
            const std::vector<unsigned> ids = randIdSubset(k, n);
            ASSERT_EQ(ids.size(), k);
            // The set drops duplicates, so a size of k proves the indices distinct.
            EXPECT_EQ(std::set<unsigned>(ids.begin(), ids.end()).size(), k);
            for (unsigned id : ids) EXPECT_LT(id, n);
        }
    }
    // A whole list drawn by the restart rule would practically never end; it must still be a
    // permutation.
    std::vector<BearingPair> items, drawn;
    // The x of the first bearing equals the item's index and identifies it after the draw.
    for (int i = 0; i < 40; ++i) items.emplace_back(Eigen::Vector3d(i, 0, 1), Eigen::Vector3d(0, i, 1));
    randSubset(40, items, drawn);
    ASSERT_EQ(drawn.size(), 40u);
    std::set<double> seen;
    for (const BearingPair& p : drawn) seen.insert(p.first.x());
    EXPECT_EQ(seen.size(), 40u);

    std::vector<unsigned> first, second;
    {
        // The block ends this object before the next one is made, so each draw starts from the
        // beginning of the sequence for seed 5.
        const FixedSeeds seeds(5);
        first = randIdSubset(10, 1000);
    }
    {
        const FixedSeeds seeds(5);
        second = randIdSubset(10, 1000);
    }
    // Order counts too. Ten indices out of 1000 would hardly agree by chance if the seed source
    // were ignored.
    EXPECT_EQ(first, second);
}

}  // namespace
