// Chordal single rotation averaging: its special lists, the geodesic midpoint of two rotations,
// reflections in the input and the optimality of the result.
#include "slam/geometry/rotation_averaging.h"

#include "slam/core/rotation_stats.h"

#include "pose_scenes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace posetest;

// Sum of squared Frobenius distances from R to the list, the quantity the average should minimise.
// Two rotations an angle θ apart contribute 4 − 4·cos θ, so a quarter turn costs 4.
double chordal_cost(const Mat3s& Rs, const Eigen::Matrix3d& R) {
    double c = 0;
    for (const auto& Ri : Rs) c += (Ri - R).squaredNorm();
    return c;
}

TEST(RotationAveraging, EmptyAndSingleLists) {
    // Each stream collects the text of several calls. The checks at the end therefore cover the
    // order of the messages as well as the silence of the non-verbose calls.
    std::ostringstream quiet, loud;
    EXPECT_EQ(linear_single_rotation_averaging({}, false, quiet), Eigen::Matrix3d::Identity());
    EXPECT_EQ(linear_single_rotation_averaging({}, true, loud), Eigen::Matrix3d::Identity());
    // Not orthonormal, and still returned bit for bit.
    Eigen::Matrix3d M;
    M << 1.1, 0.2, -0.3, 0.01, 0.9, 0.4, 0.5, -0.6, 1.3;
    EXPECT_EQ(linear_single_rotation_averaging({M}, false, quiet), M);
    EXPECT_EQ(linear_single_rotation_averaging({M}, true, loud), M);
    EXPECT_EQ(quiet.str(), "");
    EXPECT_EQ(loud.str(), "INFO: vRi is empty!!!\nINFO: vRi.size() == 1\n");
}

// A single NaN in one off-diagonal entry must reach all nine entries of the result, so a caller
// can detect it by looking at any of them.
TEST(RotationAveraging, NonFiniteInputGivesNaN) {
    Eigen::Matrix3d bad = Eigen::Matrix3d::Identity();
    bad(1, 2) = std::nan("");
    std::ostringstream quiet;
    EXPECT_TRUE(linear_single_rotation_averaging({Eigen::Matrix3d::Identity(), bad}, false, quiet).array().isNaN().all());
}

TEST(RotationAveraging, TwoRotationsGiveTheGeodesicMidpoint) {
    std::mt19937 rng(1);
    for (int i = 0; i < 20; ++i) {
        const Eigen::Matrix3d A = random_rotation(rng), B = A * random_rotation(rng, 2.5);
        // The chordal mean of two rotations is their geodesic midpoint: with a relative rotation
        // of angle θ, the part of I + R(θ) across the axis equals 2·cos(θ/2)·R(θ/2), and
        // projecting onto the rotations removes the factor. The factor vanishes at θ = π, where
        // the midpoint is not unique.
        const Eigen::Matrix3d mid = w::rotation_linear_interpolation(A, B, 0.5);
        std::ostringstream quiet;
        EXPECT_LT((linear_single_rotation_averaging({A, B}, false, quiet) - mid).norm(), 1e-12);
        EXPECT_LT((linear_single_rotation_averaging({A, A}, false, quiet) - A).norm(), 1e-12);
        EXPECT_EQ(quiet.str(), "");
    }
}

TEST(RotationAveraging, ReflectionsGiveAProperRotation) {
    std::mt19937 rng(2);
    // Determinant −1, so every matrix of the list below is a reflection. Orthogonality alone would
    // not rule out a reflection as the answer, hence the separate determinant check.
    const Eigen::Matrix3d flip = Eigen::Vector3d(1, 1, -1).asDiagonal();
    for (int i = 0; i < 10; ++i) {
        const Eigen::Matrix3d A = random_rotation(rng);
        const Mat3s Rs = {A * flip, A * flip * random_rotation(rng, 0.1)};
        std::ostringstream loud;
        const Eigen::Matrix3d R = linear_single_rotation_averaging(Rs, true, loud);
        EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
        EXPECT_LT((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 1e-12);
        EXPECT_NE(loud.str().find("det(matR) = 1"), std::string::npos) << loud.str();
    }
}

TEST(RotationAveraging, NoPerturbationLowersTheChordalCost) {
    std::mt19937 rng(3);
    for (int i = 0; i < 10; ++i) {
        const Eigen::Matrix3d centre = random_rotation(rng);
        Mat3s Rs;
        for (int k = 0; k < 5; ++k) Rs.push_back(centre * random_rotation(rng, 0.4));
        std::ostringstream quiet;
        const Eigen::Matrix3d R = linear_single_rotation_averaging(Rs, false, quiet);
        const double best = chordal_cost(Rs, R);
        // The perturbation multiplies from the right, so each candidate is again a rotation and
        // competes under the same constraint as R. The 1e-12 only absorbs rounding in the two
        // sums.
        for (int k = 0; k < 50; ++k)
            EXPECT_GE(chordal_cost(Rs, R * random_rotation(rng, 0.05)), best - 1e-12);
    }
}

}  // namespace
