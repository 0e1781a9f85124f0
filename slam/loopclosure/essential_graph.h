// Pose correction of the online loop closure: maximum spanning trees of the covisibility counts
// with one anchor each, anchors merged along loops, and the essential-graph optimisation of the
// keyframe poses under loop and tree relative-pose constraints.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/functor.h"
#include "slam/loopclosure/loop_point_merging.h"
#include "slam/loopclosure/position_yaw.h"
#include "slam/loopclosure/relative_pose.h"

#include <array>
#include <cstdint>
#include <set>
#include <vector>

class Solution;

namespace fq {

// Covisibility edge (first < second, weight = shared points) or loop edge (first = the keyframe
// relocalised against, second = the query keyframe, weight 1).
struct LoopClosureEdge {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    float weight = 0.0f;
};

struct SpanningTree {
    std::set<std::uint64_t> keyframes;
    bool has_anchor = false;
    std::uint64_t anchor = 0;  // the pose held when the tree is optimised
    std::vector<LoopClosureEdge> edges;  // in the order they were accepted
};

// Measured pose of B relative to A against A⁻¹·B; every component times weight, the rotation
// components also times rotation_weight. Analytic first-order Jacobians.
struct RelativeDistance2Pose_ {
    Transform_<double> relative;
    double weight = 1.0;
    double rotation_weight = 1.0;

    bool operator()(const Transform_<double>& a, const Transform_<double>& b, relative_pose::Vector6& r) const {
        relative_pose::residual(a, b, relative, weight, rotation_weight, r);
        return true;
    }
    void analytical_derivative(const Transform_<double>& a, const Transform_<double>& b, relative_pose::Matrix6& J_a,
                               relative_pose::Matrix6& J_b) const {
        relative_pose::jacobians(a, b, relative, weight, rotation_weight, J_a, J_b);
    }
};

// The same residual with A read through `fixed` at every evaluation (not owned; it may be a pose
// other residuals move, but no derivative flows to it). Central differences.
struct RelativeDistance1Pose_ {
    static constexpr lma::Difference difference = lma::Difference::Central;

    Transform_<double> relative;
    const Transform_<double>* fixed = nullptr;
    double weight = 1.0;

    bool operator()(const Transform_<double>& b, relative_pose::Vector6& r) const {
        relative_pose::residual(*fixed, b, relative, weight, 1.0, r);
        return true;
    }
};

// The relative-pose residual reduced to the four degrees of freedom: with A's rotation
// R_A = R_y(ψ_A)·R_A₀, r[0..2] = w·(t_M − R_Aᵀ·(t_B − t_A)) in A's frame, r[3] = w·(ψ_M − (ψ_B − ψ_A))
// wrapped to (−π, π]. ψ_M is the yaw about world y of the measured relative rotation carried to
// the world by the poses before the solve: zero for a tree edge, the loop's yaw offset for a loop.
struct RelativeYaw2Pose_ {
    static constexpr lma::Difference difference = lma::Difference::Central;

    Eigen::Vector3d t_measured = Eigen::Vector3d::Zero();
    double yaw_measured = 0.0;
    Eigen::Matrix3d R_a0 = Eigen::Matrix3d::Identity();
    double weight = 1.0;

    bool operator()(const PositionYaw& a, const PositionYaw& b, Eigen::Vector4d& r) const;
};

// The same with A read through `fixed` at every evaluation, no derivative flowing to it.
struct RelativeYaw1Pose_ {
    static constexpr lma::Difference difference = lma::Difference::Central;

    Eigen::Vector3d t_measured = Eigen::Vector3d::Zero();
    double yaw_measured = 0.0;
    Eigen::Matrix3d R_a0 = Eigen::Matrix3d::Identity();
    const PositionYaw* fixed = nullptr;
    double weight = 1.0;

    bool operator()(const PositionYaw& b, Eigen::Vector4d& r) const;
};

// Kruskal maximum spanning forest of the covisibility counts (pairs of keyframes observing a point,
// one counter per covisible pair, not an n × n table; equal weights keep
// row-major order). Trees start anchored at the map's fixed
// poses (indices past the pose count are ignored); merging keeps the smaller anchor; a tree left
// without one takes its smallest keyframe (VERBOSE "LP need to add anchor : "). The result passes
// check_trees.
std::vector<SpanningTree> spanning_tree(const Solution& map);

// std::runtime_error "tree i has no anchor !\n" or "a tree already has anchor a\n".
void check_trees(const std::vector<SpanningTree>& trees);

// The map's fixed set becomes the trees' anchors; then along every loop the larger of the two
// trees' anchors gives way to the smaller one (the query tree giving way ends its entry).
void update_anchors(Solution& map, std::vector<SpanningTree>& trees, const LoopList& loops);

// Linear solve of each damped step. A pose graph is a long chain closed by few loops: its normal
// equations are sparse and badly conditioned, so an exact sparse factorisation takes each step in
// one go, where the block-Jacobi conjugate gradient stops at its 100 iterations far from it and
// the Levenberg-Marquardt loop then needs many more steps.
enum class EssentialGraphLinearSolver { SparseLdlt, BlockJacobiPcg };

// Levenberg-Marquardt settings of the essential graph; the defaults are the live loop closure's.
struct EssentialGraphSettings {
    double initial_lambda = 0.1;
    std::uint64_t max_iterations = 50;
    double rms_ratio = 0.999;
    EssentialGraphLinearSolver linear_solver = EssentialGraphLinearSolver::SparseLdlt;
    // A visual-inertial map: its roll and pitch are observable from gravity, so the loops and the
    // tree edges constrain position and yaw only (4 degrees of freedom per keyframe) and a loop
    // measured with a small tilt error cannot tilt the map. The linear solver is then sparse LDLT.
    bool gravity_aligned = false;
};

// Loop constraints (one-pose, on the query against the result's keyframe) and the edges of the
// trees the loops touch (one-pose when an end is the anchor, else two-pose), solved on a copy of
// the map by Levenberg-Marquardt (settings; minimum λ 1e-16), in 6 degrees of freedom per pose or,
// gravity-aligned, in position and yaw;
// the copy then replaces the map. Returns {loop edges then anchor edges, two-pose edges}. A loop
// keyframe outside the map: std::out_of_range, map unchanged; an error escaping the solve leaves
// the map unchanged too. Moves above 3 m are logged (VERBOSE) only.
std::array<std::vector<LoopClosureEdge>, 2> optimise_essential_graph(Solution& map,
                                                                     const std::vector<SpanningTree>& trees,
                                                                     const LoopList& loops,
                                                                     const EssentialGraphSettings& settings = {});

}  // namespace fq
