/*
 * Checks the normal equations of the online calibration in two steps, first the bookkeeping and
 * then the numbers. A hand-made bundle shows that blocks are numbered by address and that each
 * residual's record points at the right coupling blocks. A small map problem is then linearised by
 * the solver's engine and, independently, into one dense matrix from the same residuals, parameter
 * values and robust scales. The engine's reduced matrix and its full step must agree with the
 * dense ones, which requires both sides to number the blocks alike.
 */
#include "slam/optimization/online_calibration.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/core/rotation.h"
#include "slam/geometry/projection.h"
#include "slam/lma/derivator.h"
#include "slam/lma/levmar_impl.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration_solver.h"
#include "tests/online_calibration/calibration_maps.h"
#include "tests/online_calibration/online_calibration_common.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace {

// ---------------------------------------------------------------------------------------------
// Normal equations

TEST(OnlineCalibrationNormalEquations, IndicesFollowAddressesAndRecordsHoldTablePositions) {
    // Arrays fix the address order of the blocks, so the expected indices equal the array
    // positions whatever the order of the add calls.
    Intrinsic ks[2] = {builder_intrinsic(), builder_intrinsic()};
    ExtrinsicSM es[1];
    fq::Transform_<double> poses[3];
    Eigen::Vector3d points[8];
    const fq::Transform_<double> id;
    const Eigen::Vector2f obs(0, 0);
    ba::OnlineCalibrationBase solver(-1.0, 1, 0.999999, 1e-16);
    solver.add(F3(id, id, obs), &ks[1], &points[0]);  // the higher address first
    solver.add(F3(id, id, obs), &ks[0], &points[0]);
    for (int j = 1; j < 8; ++j) solver.add(F3(id, id, obs), &ks[0], &points[j]);
    for (int t = 0; t < 3; ++t) solver.add(F2(id, obs), &ks[0], &poses[t], &points[0]);
    solver.add(F1(id, obs), &ks[0], &es[0], &poses[2], &points[7]);
    solver.bundle.update();
    const auto& b = solver.bundle;

    EXPECT_EQ(b.params<Intrinsic>().tic, (std::vector<Intrinsic*>{&ks[0], &ks[1]}));
    // The first residual added uses ks[1] and so gets index 1, the second uses ks[0] and gets 0.
    EXPECT_EQ(b.functors<F3>().indices[0].idx[0], 1);
    EXPECT_EQ(b.functors<F3>().indices[1].idx[0], 0);

    const auto& rec = b.functors<F1>().indices.at(0);
    // Indices in the functor's argument order: intrinsic 0, extrinsic 0, pose 2, point 7.
    EXPECT_EQ(rec.idx, (std::array<int, 4>{0, 0, 2, 7}));
    // Argument types I (0), E (2), T (1), P (3): each pair's block sits in the row of the earlier
    // type of the type order.
    using R = lma::IndexRecord<4>;
    EXPECT_EQ(rec.pos[R::pair(0, 1)], b.sic(0, 2).position(0, 0));  // (I, E)
    EXPECT_EQ(rec.pos[R::pair(0, 2)], b.sic(0, 1).position(0, 2));  // (I, T)
    EXPECT_EQ(rec.pos[R::pair(0, 3)], b.sic(0, 3).position(0, 7));  // (I, P)
    // F1 takes E before T, but the type order has T first. The lookup is therefore by pose 2 and
    // extrinsic 0, not the reverse.
    EXPECT_EQ(rec.pos[R::pair(1, 2)], b.sic(1, 2).position(2, 0));  // (T, E): row of the pose
    EXPECT_EQ(rec.pos[R::pair(1, 3)], b.sic(2, 3).position(0, 7));  // (E, P)
    EXPECT_EQ(rec.pos[R::pair(2, 3)], b.sic(1, 3).position(2, 7));  // (T, P)
    for (const int pos : rec.pos) EXPECT_GE(pos, 0);
    // Seven points precede point 7 in this row, hence position 7. The pairs that several residuals
    // share, such as (0, 0) and (0, 7), take one slot each.
    EXPECT_EQ(b.sic(0, 3).position(0, 7), 7) << "intrinsic 0 couples with points 0..7";
}

// The test's own dense normal equations: every residual's weighted Jacobians, numbered as the
// reduced system numbers its blocks (intrinsics, poses, extrinsics, then the points).
struct DenseSystem {
    Eigen::MatrixXd H;
    Eigen::VectorXd b;
    // First column of each type, with the total size last. Three intrinsic, pose and extrinsic
    // sizes of 4, 12 and 5 give 0, 4, 16, 21, then 21 plus three per point.
    std::array<std::uint64_t, 5> offsets{};
};

// Finds a block's first column by sorting the addresses itself rather than trusting the solver's
// indices. With poses starting at 4, the second pose lands at 4 + 1·6 = 10. The pointer must
// belong to the bundle, since one not found would yield the index past the last block.
template <std::size_t I>
std::uint64_t block_offset(const DenseSystem& d, const lma::Bundle<Pb>& b, const void* p) {
    const auto& tic = b.params_at<I>().tic;
    std::vector<const void*> sorted(tic.begin(), tic.end());
    std::sort(sorted.begin(), sorted.end(), std::less<const void*>());
    const auto index = std::uint64_t(std::find(sorted.begin(), sorted.end(), p) - sorted.begin());
    return d.offsets[I] + index * std::uint64_t(Pb::dof<I>);
}

// Accumulates H = Σ JᵀJ and b = −Σ Jᵀe over all residuals of the four functor types, with J and e
// weighted. The scales must already be computed, so the engine's error evaluation has to come
// first.
DenseSystem dense_system(const lma::Bundle<Pb>& b, const lma::ScaleMap<Pb>& scales) {
    DenseSystem d;
    d.offsets[0] = 0;
    ttt::unroll<4>([&]<std::size_t I>() {
        // A running sum: each start needs the one before it, so the types are visited in order.
        d.offsets[I + 1] = d.offsets[I] + b.params_at<I>().tic.size() * std::uint64_t(Pb::dof<I>);
    });
    const auto n = Eigen::Index(d.offsets[4]);
    d.H.setZero(n, n);
    d.b.setZero(n);
    ttt::unroll<4>([&]<std::size_t FI>() {
        using F = typename Pb::template Functor<FI>;
        using T = lma::FunctorTraits<F>;
        const auto& fl = b.functors_at<FI>();
        for (std::size_t i = 0; i < fl.size(); ++i) {
            Eigen::Vector2d e;
            // A residual that can't be evaluated at the current values adds nothing to H or b.
            if (!lma::Function<F>(fl.functors[i])(fl.params[i], e)) continue;
            typename T::Jacobians J;
            lma::derivator(lma::Function<F>(fl.functors[i]), fl.params[i], J, e);
            const double s = scales.template get<F>();
            // Each pixel coordinate gets its own weight s / (e² + s²), and a zero scale means no
            // weighting. With s = 2, an error of 0 weighs 0.5 and an error of 2 weighs 0.25. The
            // weight multiplies both J and e, so it enters H and b squared.
            Eigen::Vector2d w(1, 1);
            if (s != 0.0)
                for (int k = 0; k < 2; ++k) w[k] = s / (e[k] * e[k] + s * s);
            Eigen::MatrixXd Jrow = Eigen::MatrixXd::Zero(2, n);
            ttt::unroll<T::k>([&]<std::size_t A>() {
                using P = typename T::template Param<A>;
                const auto off = block_offset<Pb::template param_index<P>>(d, b, std::get<A>(fl.params[i]));
                // The block goes to its type's column, not to its argument position. Columns of
                // blocks this residual doesn't touch stay zero.
                Jrow.block(0, Eigen::Index(off), 2, T::template dof<A>) = w.asDiagonal() * std::get<A>(J);
            });
            const Eigen::Vector2d we = w.cwiseProduct(e);
            d.H += Jrow.transpose() * Jrow;
            // The minus sign makes Hδ = b give the step that lowers the error.
            d.b -= Jrow.transpose() * we;
        }
    });
    return d;
}

// Two cameras, three keyframes, 30 points; camera 0 takes no part, so nI = 1, nT = 2, nE = 1.
struct TinyProblem {
    // The declaration order matters: owned and relative are initialised from map, and intrinsics
    // points into owned. The vector must not grow, and a copy of the struct would still point at
    // the first one's intrinsic.
    Solution map = seucm_map(3, 30, 0.3, 7);
    std::vector<Intrinsic> owned{Intrinsic(map.cameras.cameras[1].ucm.model_d()->data())};
    CalibrationIntrinsics intrinsics{nullptr, &owned[0]};
    RelativeExtrinsics relative{ExtrinsicSM(), ExtrinsicSM(relative_pose(map))};
    CalibrationFactors lists;
    ba::OnlineCalibrationSolver solver;

    TinyProblem() : solver(-1.0, 1, 0.999999, 1e-16) {
        owned[0].eu() += 1.0;  // something to correct
        update_fc_vision_calib(lists, map, intrinsics, relative, PoseGraph(), {}, calibration_config());
        lists.fill(solver);
    }
};

TEST(OnlineCalibrationNormalEquations, SchurStepEqualsTheDenseDampedSolve) {
    TinyProblem pb;
    // With camera 0 left out, all residuals refine the extrinsic: F1 with a free pose, F4 with a
    // fixed one. F2 and F3 must be empty.
    ASSERT_GT(pb.lists.list<F1>().size(), 10u);
    ASSERT_GT(pb.lists.list<F4>().size(), 10u);
    EXPECT_EQ(pb.lists.list<F2>().size() + pb.lists.list<F3>().size(), 0u);

    Engine engine{ba::OnlineCalibrationSchur()};
    engine.pre_process(pb.solver.bundle);
    engine.compute_erreur(pb.solver.view());
    const DenseSystem d = dense_system(pb.solver.bundle, engine.scales);
    // One intrinsic, two poses and one extrinsic: 4 + 2·6 + 5 = 21 columns before the points.
    ASSERT_EQ(d.offsets[3], 21u);
    EXPECT_EQ(d.offsets[1], 4u);
    EXPECT_EQ(d.offsets[2], 16u);

    double lambda = 0.25;
    engine.compute(pb.solver.view(), lambda, true);

    // The solver's dense reduced matrix: offsets (0, 4, 16, 21), the (pose 1, extrinsic) block at
    // rows 10-15 and columns 16-20, nothing below the diagonal.
    const Eigen::MatrixXd& A = engine.algorithm.work.A;
    ASSERT_EQ(A.rows(), 21);
    const auto off = lma::size_tuple<3>(engine.algorithm.B);
    EXPECT_EQ(off, (std::array<std::uint64_t, 4>{0, 4, 16, 21}));
    EXPECT_GT(A.block(10, 16, 6, 5).norm(), 0.0);
    // Tested for exact zeros: the mirrored block must never have been written.
    EXPECT_TRUE(A.block(16, 10, 5, 6).isZero(0.0));

    // Reduced matrix and full step from the test's own dense (H + λI)δ = b.
    const Eigen::Index nc = 21, n = d.H.rows();
    // JᵀJ is positive semidefinite, so adding λ = 0.25 to its diagonal makes it positive definite,
    // and the inverse and the factorisation below exist.
    const Eigen::MatrixXd Hd = d.H + lambda * Eigen::MatrixXd::Identity(n, n);
    const Eigen::MatrixXd Vinv = Hd.bottomRightCorner(n - nc, n - nc).inverse();
    // The Schur complement U − W V⁻¹ Wᵀ eliminates the points. The dense H has both triangles
    // filled, so both coupling blocks can be read directly.
    const Eigen::MatrixXd S = Hd.topLeftCorner(nc, nc) - Hd.topRightCorner(nc, n - nc) * Vinv * Hd.bottomLeftCorner(n - nc, nc);
    // Only upper triangles are compared, as the solver leaves the lower one empty.
    const Eigen::MatrixXd upper_ours = A.triangularView<Eigen::Upper>();
    const Eigen::MatrixXd upper_ref = S.triangularView<Eigen::Upper>();
    EXPECT_LT((upper_ours - upper_ref).norm(), 1e-9 * upper_ref.norm());

    // The reduced system is ill-conditioned (u0 and v0 act only through the model's shear): the
    // step is judged by its backward error first, then against the dense solution.
    const Eigen::VectorXd delta = Hd.ldlt().solve(d.b);
    Eigen::VectorXd ours(n);
    ttt::unroll<4>([&]<std::size_t I>() {
        // The engine keeps its step per type, one vector for each block. Laying them out at the
        // dense offsets works because both sides number blocks by address.
        const auto& v = std::get<I>(engine.delta);
        for (int i = 0; i < v.size(); ++i)
            ours.segment(Eigen::Index(d.offsets[I]) + i * Pb::dof<I>, Pb::dof<I>) = v[i];
    });
    EXPECT_LT((Hd * ours - d.b).norm(), 1e-9 * d.b.norm());
    // A hundred times looser than the check above, because poor conditioning magnifies rounding in
    // the step far more than in its residual.
    EXPECT_LT((ours - delta).norm(), 1e-7 * delta.norm());
}

}  // namespace
