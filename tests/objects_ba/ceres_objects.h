// Ceres counterparts of the map objects' factor lists: the board as a 12-value pose (PoseManifold)
// and a square size, the board factors with our analytic Jacobians, the tag factors by Ceres'
// forward differences, beside the vision costs of the visual bundle-adjustment cross-checks.
#pragma once

#include "slam/optimization/chessboard_bundle_adjustment.h"
#include "slam/optimization/tag_factors.h"
#include "tests/ba/ceres_ba.h"

#include <ceres/ceres.h>
#include <Eigen/Core>

#include <array>
#include <map>
#include <memory>

namespace objects_ref {

// The board with the pose and square size of the Ceres blocks.
inline w::ChessBoard board_of(const w::ChessBoard& shape, const double* pose, const double* s) {
    // Starting from a copy of the shape keeps what the Ceres blocks don't carry, such as the
    // corner grid. Pose and size are then overwritten, so a shape captured before the solve serves
    // at each later evaluation even though its own pose is out of date.
    w::ChessBoard b = shape;
    b.pose = ba_ref::pose_of(pose);
    b.square_size = s[0];
    return b;
}

// Our 3 × 7 board Jacobian split into the ambient pose block and the size block (row-major).
inline void board_blocks(const w::BoardJacobian& J, const Eigen::Matrix3d& R, double** jacobians) {
    // Columns 0 to 5 are the pose tangent, column 6 the square size. Ceres passes null for a block
    // whose derivative it doesn't need, so each pointer is tested on its own.
    if (jacobians[0]) lma_ref::tangent_to_ambient<3>(Eigen::Matrix<double, 3, 6>(J.leftCols<6>()), R, jacobians[0]);
    if (jacobians[1]) Eigen::Map<Eigen::Vector3d>{jacobians[1]} = J.col(6);
}

// Residual of a board corner against an optimised point. The sizes fix the block order: 3
// residuals, then 12 pose values, 1 size, 3 point coordinates. AddResidualBlock must hand over its
// pointers in this order.
class BoardPointCost : public ceres::SizedCostFunction<3, 12, 1, 3> {
public:
    BoardPointCost(const w::MinimiseChessBoardP3D& f, const w::ChessBoard& shape) : f_(f), shape_(shape) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const w::ChessBoard b = board_of(shape_, x[0], x[1]);
        const Eigen::Vector3d p(x[2][0], x[2][1], x[2][2]);
        Eigen::Vector3d r;
        f_(b, p, r);
        Eigen::Map<Eigen::Vector3d>{residuals} = r;
        // The whole array is null when Ceres wants only the residual, for instance when it tries a
        // step.
        if (jacobians) {
            w::BoardJacobian J_b;
            w::PointJacobian J_p;
            f_.analytical_derivative(b, p, J_b, J_p);
            board_blocks(J_b, b.pose.R, jacobians);
            // Ceres reads Jacobians row by row while Eigen stores columns first by default;
            // without the RowMajor map the 3 × 3 block would arrive transposed.
            if (jacobians[2]) Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>{jacobians[2]} = J_p;
        }
        return true;
    }

private:
    w::MinimiseChessBoardP3D f_;
    w::ChessBoard shape_;
};

// The same residual when the point is held: it has no parameter block and is reached through the
// functor, so only pose and size get derivatives.
class BoardCost : public ceres::SizedCostFunction<3, 12, 1> {
public:
    BoardCost(const w::MinimiseChessBoardNoP3D& f, const w::ChessBoard& shape) : f_(f), shape_(shape) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const w::ChessBoard b = board_of(shape_, x[0], x[1]);
        Eigen::Vector3d r;
        f_(b, r);
        Eigen::Map<Eigen::Vector3d>{residuals} = r;
        if (jacobians) {
            w::BoardJacobian J_b;
            f_.analytical_derivative(b, J_b);
            board_blocks(J_b, b.pose.R, jacobians);
        }
        return true;
    }

private:
    // A copy of the functor, but its point member is still a pointer into the map, so the map's
    // points must stay in place while the problem exists.
    w::MinimiseChessBoardNoP3D f_;
    w::ChessBoard shape_;
};

// Our solver leaves an invalid residual out; here it is zero (with Ceres' own differences).
struct TagPair {
    MinimiseTagKF f;
    bool operator()(const double* tag, const double* keyframe, double* r) const {
        Eigen::Vector2d e;
        // The residual is overwritten on failure because e may hold nothing usable. Returning true
        // all the same matters: false would tell Ceres that the evaluation failed. If the shifted
        // poses are invalid too, both values are zero and so is the forward difference.
        if (!f(ba_ref::pose_of(tag), ba_ref::pose_of(keyframe), e)) e.setZero();
        r[0] = e[0];
        r[1] = e[1];
        return true;
    }
};
struct TagHeld {
    MinimiseTag f;
    bool operator()(const double* tag, double* r) const {
        Eigen::Vector2d e;
        if (!f(ba_ref::pose_of(tag), e)) e.setZero();
        r[0] = e[0];
        r[1] = e[1];
        return true;
    }
};

// A Ceres problem over copies of the blocks the lists point to; write_back copies the solution
// into the blocks.
class ObjectsBundle {
public:
    ObjectsBundle() {
        // All pose blocks share the one manifold_ member. By default the problem would delete it,
        // which is wrong for an object not made with new. Cost functions keep the default, so the
        // problem frees those allocated in add_entry.
        options_.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem_ = std::make_unique<ceres::Problem>(options_);
    }

    // Walks the factor families in the order of the list's template arguments. It may be called
    // for several lists: a block that two lists point to, such as a point seen by a camera and
    // lying on a board, becomes one parameter block.
    template <class... Fs>
    void add(const lma::ListToFC<Fs...>& list) {
        (add_list(list.template list<Fs>()), ...);
    }

    // Works on the copies only; the map and the objects keep their old values until write_back is
    // called.
    ceres::Solver::Summary solve(int iterations) {
        return ba_ref::solve_tight(*problem_, ceres::DENSE_SCHUR, iterations);
    }

    // The keys are the original addresses, so nothing may have moved between add and this call; a
    // push_back on the map's points in between could leave them dangling.
    void write_back() {
        for (auto& [T, x] : poses_) *T = ba_ref::pose_of(x.data());
        for (auto& [p, x] : points_) *p = Eigen::Vector3d(x[0], x[1], x[2]);
        for (auto& [b, x] : boards_) {
            b->pose = ba_ref::pose_of(x.data());
            b->square_size = x[12];
        }
    }

private:
    // Returns the Ceres copy of a pose and registers it on first sight only, so later factors
    // share it and don't reset its values. Ceres keeps the raw pointer, which stays good because
    // std::map doesn't move its nodes when others are inserted.
    double* pose(fq::Transform_<double>* T) {
        auto [it, fresh] = poses_.try_emplace(T);
        if (fresh) {
            lma_ref::to_ceres(*T, it->second.data());
            problem_->AddParameterBlock(it->second.data(), 12, &manifold_);
        }
        return it->second.data();
    }
    double* point(Eigen::Vector3d* p) {
        auto [it, fresh] = points_.try_emplace(p);
        // No AddParameterBlock here: a point has no manifold, so AddResidualBlock registers it by
        // itself with the size the cost function declares.
        if (fresh) it->second = {p->x(), p->y(), p->z()};
        return it->second.data();
    }
    // 12 pose values, then the square size.
    double* board(w::ChessBoard* b) {
        auto [it, fresh] = boards_.try_emplace(b);
        if (fresh) {
            lma_ref::to_ceres(b->pose, it->second.data());
            it->second[12] = b->square_size;
            problem_->AddParameterBlock(it->second.data(), 12, &manifold_);
            // Elements 0 to 11 and element 12 of one array are two separate blocks: the pose moves
            // on the manifold, the size as a plain number.
            problem_->AddParameterBlock(it->second.data() + 12, 1);
        }
        return it->second.data();
    }
    void add_entry(const ReprojectionPoseP3D<0>& f, fq::Transform_<double>* T, Eigen::Vector3d* p) {
        problem_->AddResidualBlock(new ba_ref::PoseP3DCost(f), nullptr, pose(T), point(p));
    }
    void add_entry(const ReprojectionP3D_<0>& f, Eigen::Vector3d* p) {
        problem_->AddResidualBlock(new ba_ref::P3DCost(f), nullptr, point(p));
    }
    void add_entry(const w::MinimiseChessBoardP3D& f, w::ChessBoard* b, Eigen::Vector3d* p) {
        double* x = board(b);
        // The board is copied into the cost as its shape, while x and x + 12 are the values that
        // Ceres changes.
        problem_->AddResidualBlock(new BoardPointCost(f, *b), nullptr, x, x + 12, point(p));
    }
    // Taken so that the fold in add compiles for a list with this family; it puts no residual into
    // the problem.
    void add_entry(const w::MinimiseNoChessBoardP3D&, Eigen::Vector3d*) {}
    void add_entry(const w::MinimiseChessBoardNoP3D& f, w::ChessBoard* b) {
        double* x = board(b);
        problem_->AddResidualBlock(new BoardCost(f, *b), nullptr, x, x + 12);
    }
    void add_entry(const MinimiseTagKF& f, fq::Transform_<double>* tag, fq::Transform_<double>* keyframe) {
        problem_->AddResidualBlock(
            new ceres::NumericDiffCostFunction<TagPair, ceres::FORWARD, 2, 12, 12>(new TagPair{f}), nullptr,
            pose(tag), pose(keyframe));
    }
    void add_entry(const MinimiseTagKFInv& f, fq::Transform_<double>* keyframe, fq::Transform_<double>* tag) {
        // This family lists the keyframe first, so the pointers are swapped to the tag-first order
        // of TagPair. The cast to the base selects the overload above; without it the call would
        // resolve to this function again and never end.
        add_entry(static_cast<const MinimiseTagKF&>(f), tag, keyframe);
    }
    void add_entry(const MinimiseTag& f, fq::Transform_<double>* tag) {
        problem_->AddResidualBlock(new ceres::NumericDiffCostFunction<TagHeld, ceres::FORWARD, 2, 12>(new TagHeld{f}),
                                   nullptr, pose(tag));
    }
    template <class L>
    void add_list(const L& entries) {
        // An entry is a tuple of the functor and its block pointers. Unpacking it lets overload
        // resolution pick the add_entry for that family.
        for (const auto& e : entries) std::apply([&](const auto&... a) { add_entry(a...); }, e);
    }

    // Declared before problem_ and therefore destroyed after it, as the problem holds a bare
    // pointer to it.
    lma_ref::PoseManifold manifold_;
    ceres::Problem::Options options_;
    std::unique_ptr<ceres::Problem> problem_;
    std::map<fq::Transform_<double>*, std::array<double, 12>> poses_;
    std::map<Eigen::Vector3d*, std::array<double, 3>> points_;
    std::map<w::ChessBoard*, std::array<double, 13>> boards_;
};

}  // namespace objects_ref
