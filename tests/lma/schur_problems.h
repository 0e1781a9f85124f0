// Problems of the Schur path tests: random scenes over poses, rotations, scalars and points with
// every table shape the elimination composes (symmetric and mixed a-type tables, point-only
// residuals, a-types no point touches, 3-vector and scalar eliminated types).
#pragma once

#include "slam/core/rotation.h"
#include "slam/core/transform.h"
#include "slam/lma/solver.h"
#include "tests/lma/reference_problems.h"

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace lma_schur {

using Pose = fq::Transform_<double>;
using Vec3 = Eigen::Vector3d;
using Rot = Eigen::Matrix3d;
using lma_ref::ReprojectionBA;
using lma_ref::ReprojectionPoint;

// r = R·X − y; analytic.
struct RotPoint {
    Vec3 y = Vec3::Zero();
    bool operator()(const Rot& R, const Vec3& X, Vec3& r) const {
        r = 0.1 * (R * X - y);
        return true;
    }
    void analytical_derivative(const Rot& R, const Vec3& X, Eigen::Matrix3d& JR, Eigen::Matrix3d& JX) const {
        JR = -0.1 * R * w::skew_matrixd(X);
        JX = 0.1 * R;
    }
};

// r = s·X − y; forward differences.
struct ScalePoint {
    Vec3 y = Vec3::Zero();
    bool operator()(const double& s, const Vec3& X, Vec3& r) const {
        r = 0.1 * (s * X - y);
        return true;
    }
};

// Relative pose of two poses; central differences.
struct PosePose {
    static constexpr lma::Difference difference = lma::Difference::Central;
    Vec3 measured = Vec3(0.3, 0, 0);
    bool operator()(const Pose& a, const Pose& b, Eigen::Matrix<double, 6, 1>& r) const {
        r.head<3>() = a.R.transpose() * (b.t - a.t) - measured;
        r.tail<3>() = w::decompose_skew(w::skew_part(a.R.transpose() * b.R));
        return true;
    }
};

// A pose's rotation against a rotation block; forward differences.
struct PoseRot {
    bool operator()(const Pose& T, const Rot& R, Vec3& r) const {
        r = w::decompose_skew(w::skew_part(T.R.transpose() * R)) + 0.05 * T.t;
        return true;
    }
};

// A point prior; forward differences.
struct PointPrior {
    Vec3 X0 = Vec3::Zero();
    bool operator()(const Vec3& X, Vec3& r) const {
        r = 0.2 * (X - X0);
        return true;
    }
};

// A pose and a scalar depth; forward differences.
struct PoseDepth {
    Eigen::Vector2d obs = Eigen::Vector2d::Zero();
    Vec3 bearing = Vec3(0, 0, 1);
    bool operator()(const Pose& T, const double& d, Eigen::Vector2d& r) const {
        const Vec3 X = T.R * (d * bearing) + T.t;
        r = Eigen::Vector2d(X.x() / X.z(), X.y() / X.z()) - obs;
        return true;
    }
};

// r = R·X + t − y over a rotation and two 3-vectors (translation and point): the rotation table is
// diagonal, the 3-vector table symmetric, and the cross table full.
struct RigPoint {
    Vec3 y = Vec3::Zero();
    bool operator()(const Rot& R, const Vec3& t, const Vec3& X, Vec3& r) const {
        r = R * X + t - y;
        return true;
    }
    void analytical_derivative(const Rot& R, const Vec3&, const Vec3& X, Eigen::Matrix3d& JR, Eigen::Matrix3d& Jt,
                               Eigen::Matrix3d& JX) const {
        JR = -R * w::skew_matrixd(X);
        Jt.setIdentity();
        JX = R;
    }
};

// A Jacobian with a NaN.
struct NanSlope {
    bool operator()(const double& a, double& r) const {
        r = a - 1.0;
        return true;
    }
    void analytical_derivative(const double&, Eigen::Matrix<double, 1, 1>& J) const {
        J(0, 0) = std::numeric_limits<double>::quiet_NaN();
    }
};

// One a-type (pose) and a 3-vector eliminated type: the bundle adjustment of the Ceres checks.
using BA = lma::Solver<ReprojectionBA, ReprojectionPoint>;
// Three a-types of 6, 3 and 1 degrees of freedom before the points.
using Mixed = lma::Solver<ttt::List<Pose, Rot, double, Vec3>, ReprojectionBA, RotPoint, ScalePoint, PosePose, PoseRot,
                          PointPrior>;
// A scalar eliminated type.
using Depth = lma::Solver<ttt::List<Pose, double>, PoseDepth, PosePose>;
// Whole-system conjugate gradient over a diagonal, a cross and a symmetric table.
using Rig = lma::Solver<RigPoint>;
using NanSolver = lma::Solver<NanSlope>;

using Ldlt0 = lma::LdltTag<lma::Eig, double, 0>;
using Ldlt1 = lma::LdltTag<lma::Eig, double, 1>;
using Pcg0 = lma::PcgTag<lma::Eig, double, 0>;
using Pcg1 = lma::PcgTag<lma::Eig, double, 1>;

// Which residual kinds a Mixed scene gets; a type without residuals has no blocks.
struct MixedShape {
    const char* name;
    bool rot_point;   // rotations observe points
    bool scale_point; // scalars observe points
    bool pose_pose;   // symmetric pose table
    bool pose_rot;    // mixed pose–rotation table
    bool prior;       // point-only residuals on every point (else on three)
    int poses = 5, rotations = 2, scales = 2, points = 12;
};

struct MixedScene {
    std::vector<Pose> poses;
    std::vector<Rot> rotations;
    std::vector<double> scales;
    std::vector<Vec3> points;
    Mixed solver{-1.0, 100, 1 - 1e-12, 0.0};

    MixedScene(const MixedShape& shape, unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0.0, 0.2);
        for (int i = 0; i < shape.poses; ++i) poses.push_back(lma_ref::random_camera(rng));
        for (int i = 0; i < shape.rotations; ++i)
            rotations.push_back(w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng)))));
        for (int i = 0; i < shape.scales; ++i) scales.push_back(1.0 + n(rng));
        for (int j = 0; j < shape.points; ++j) points.push_back(lma_ref::random_point(rng));
        const auto P = std::size_t(shape.poses);
        for (std::size_t j = 0; j < points.size(); ++j) {
            // Two or three observers per point; the last pose sees only its own points, with the
            // one before it, so it shares nothing with pose 0.
            std::vector<std::size_t> seen;
            if (j % 4 == 3)
                seen = {P - 1, P - 2};
            else
                for (std::size_t o = 0; o < 2 + j % 2; ++o) seen.push_back((j + o) % (P - 1));
            for (std::size_t i : seen) {
                ReprojectionBA f;
                Eigen::Vector2d r;
                if (!lma_ref::reproject(f.cam, poses[i], points[j], Eigen::Vector2d::Zero(), r))
                    throw std::logic_error("scene point behind its camera");
                f.obs = r + Eigen::Vector2d(n(rng), n(rng));
                solver.add(f, &poses[i], &points[j]);
            }
            if (shape.rot_point) solver.add(RotPoint{Vec3(n(rng), n(rng), 5 + n(rng))}, &rotations[j % rotations.size()], &points[j]);
            if (shape.scale_point) solver.add(ScalePoint{points[j] + Vec3(n(rng), n(rng), n(rng))}, &scales[j % scales.size()], &points[j]);
            // Priors on three points at least hold the gauge.
            if (shape.prior || j < 3) solver.add(PointPrior{points[j] + Vec3(n(rng), n(rng), n(rng))}, &points[j]);
        }
        if (shape.pose_pose) {
            // Both address orders: the coupling is stored in the row of the lower index.
            solver.add(PosePose{}, &poses[2], &poses[0]);
            solver.add(PosePose{}, &poses[0], &poses[1]);
        }
        if (shape.pose_rot)
            for (std::size_t i = 0; i < P; ++i) solver.add(PoseRot{}, &poses[i], &rotations[i % rotations.size()]);
        for (auto& T : poses) T = lma_ref::perturbed(T, rng, 0.01);
        for (auto& X : points) X += Vec3(n(rng), n(rng), n(rng)) * 0.05;
    }
};

// Poses observing scalar depths along fixed bearings, with a pose chain.
struct DepthScene {
    std::vector<Pose> poses;
    std::vector<double> depths;
    Depth solver{-1.0, 100, 1 - 1e-12, 0.0};

    explicit DepthScene(unsigned seed, int nb_poses = 4, int nb_depths = 15) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0.0, 0.02);
        for (int i = 0; i < nb_poses; ++i) poses.push_back(lma_ref::random_camera(rng));
        for (int j = 0; j < nb_depths; ++j) depths.push_back(5.0 + 10 * n(rng));
        for (std::size_t j = 0; j < depths.size(); ++j)
            for (std::size_t o = 0; o < 2; ++o) {
                const std::size_t i = (j + o) % poses.size();
                PoseDepth f;
                f.bearing = Vec3(n(rng) * 10, n(rng) * 10, 1).normalized();
                Eigen::Vector2d r;
                f(poses[i], depths[j], r);
                f.obs = r + Eigen::Vector2d(n(rng), n(rng));
                solver.add(f, &poses[i], &depths[j]);
            }
        for (std::size_t i = 0; i + 1 < poses.size(); ++i) solver.add(PosePose{}, &poses[i + 1], &poses[i]);
        for (auto& T : poses) T = lma_ref::perturbed(T, rng, 0.01);
    }
};

}  // namespace lma_schur

// Compiled once in the TUs under schur/: per problem its registry and assembly, per problem and
// tag its whole solve (the engine and the test helpers are in schur_engines.h).
#define LMA_SCHUR_TEST_PROBLEM(EXTERN, SOLVER)             \
    EXTERN template class lma::Bundle<SOLVER::Problem>;    \
    EXTERN template struct lma::Assembly<SOLVER::Problem, double>;
#define LMA_SCHUR_TEST_SOLVE(EXTERN, SOLVER, TAG) \
    EXTERN template SOLVER& SOLVER::solve(const TAG&, lma::default_callbacks_for_solver);

LMA_SCHUR_TEST_PROBLEM(extern, lma_schur::BA)
LMA_SCHUR_TEST_PROBLEM(extern, lma_schur::Mixed)
LMA_SCHUR_TEST_PROBLEM(extern, lma_schur::Depth)
LMA_SCHUR_TEST_PROBLEM(extern, lma_schur::Rig)
LMA_SCHUR_TEST_PROBLEM(extern, lma_schur::NanSolver)
#define LMA_SCHUR_TEST_SOLVES(EXTERN, SOLVER)         \
    LMA_SCHUR_TEST_SOLVE(EXTERN, SOLVER, lma_schur::Ldlt0) \
    LMA_SCHUR_TEST_SOLVE(EXTERN, SOLVER, lma_schur::Ldlt1) \
    LMA_SCHUR_TEST_SOLVE(EXTERN, SOLVER, lma_schur::Pcg1)
LMA_SCHUR_TEST_SOLVES(extern, lma_schur::BA)
LMA_SCHUR_TEST_SOLVES(extern, lma_schur::Mixed)
LMA_SCHUR_TEST_SOLVES(extern, lma_schur::Depth)
LMA_SCHUR_TEST_SOLVE(extern, lma_schur::Rig, lma_schur::Ldlt0)
LMA_SCHUR_TEST_SOLVE(extern, lma_schur::Rig, lma_schur::Pcg0)
LMA_SCHUR_TEST_SOLVE(extern, lma_schur::NanSolver, lma_schur::Pcg0)
