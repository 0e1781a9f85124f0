/*
 * Links keyframes into trees by the points they share and spreads loop-closure corrections over
 * their poses. spanning_tree keeps the strongest links and gives each tree one anchor.
 * update_anchors makes trees joined by a loop share the lower anchor and frees the other.
 * optimise_essential_graph turns the loops and the edges of the trees they touch into
 * relative-pose constraints through for_each_constraint, then solves for position and yaw or for
 * full poses. The solve works on a copy, which replaces the map only at the end.
 */
#include "slam/loopclosure/essential_graph.h"

#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/loopclosure/essential_graph_solver.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

using fq::LoopClosureEdge;
using fq::SpanningTree;

// Edges (p, q, number of points both observe), p < q < n, in row-major order: one counter per
// distinct pair (key p·n + q), then the keys sorted.
std::vector<LoopClosureEdge> covisibility_edges(const Solution& map, std::uint64_t n) {
    // A point seen by poses 2, 5 and 9 adds one to the pairs (2,5), (2,9) and (5,9); p < q
    // therefore relies on each list being ascending. The key can be undone because q < n: with n =
    // 100, the pair (3,7) is 307, and 307 / 100 = 3, 307 % 100 = 7.
    std::unordered_map<std::uint64_t, std::uint32_t> counts;
    for (const std::vector<unsigned>& poses : map.list_of_p3ds_poses())
        for (std::size_t i = 0; i < poses.size(); ++i)
            for (std::size_t j = i + 1; j < poses.size(); ++j)
                if (poses[i] < n && poses[j] < n) ++counts[std::uint64_t(poses[i]) * n + poses[j]];
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(counts.begin(), counts.end());
    // Hash order is unspecified. Sorting makes the edge order, and with it the choice between
    // edges of equal weight in spanning_tree, repeatable.
    std::sort(sorted.begin(), sorted.end());
    std::vector<LoopClosureEdge> edges;
    edges.reserve(sorted.size());
    for (const auto& [key, count] : sorted) edges.push_back({key / n, key % n, static_cast<float>(count)});
    return edges;
}

// First tree (vector order) holding the keyframe, or trees.size().
std::size_t tree_of(const std::vector<SpanningTree>& trees, std::uint64_t keyframe) {
    for (std::size_t i = 0; i < trees.size(); ++i)
        if (trees[i].keyframes.count(keyframe)) return i;
    return trees.size();
}

}  // namespace

// Kruskal's algorithm on descending weights: an edge is kept only if it joins two different trees,
// so the result is a maximum spanning forest. With edges (0,1) of weight 50, (1,2) of 30 and (0,2)
// of 20, the first two are kept and the third is skipped, its ends being already connected. A
// keyframe that shares no point stays a tree of its own.
std::vector<SpanningTree> fq::spanning_tree(const Solution& map) {
    const std::size_t n = map.poses.size();
    std::vector<LoopClosureEdge> edges = covisibility_edges(map, n);
    std::stable_sort(edges.begin(), edges.end(),
                     [](const LoopClosureEdge& a, const LoopClosureEdge& b) { return a.weight > b.weight; });

    std::vector<SpanningTree> trees(n);
    // component[k] is the position in trees of the tree that holds keyframe k; each merge has to
    // keep it so.
    std::vector<std::uint32_t> component(n);
    for (std::size_t i = 0; i < n; ++i) {
        trees[i].keyframes.insert(i);
        component[i] = static_cast<std::uint32_t>(i);
    }
    for (const std::int32_t f : map.fixed_poses) {
        // The sign is tested before the cast, which would turn -1 into a huge index.
        if (f < 0 || std::size_t(f) >= n) continue;
        trees[std::size_t(f)].has_anchor = true;
        trees[std::size_t(f)].anchor = std::uint64_t(f);
    }
    for (const LoopClosureEdge& e : edges) {
        const std::uint32_t a = component[e.first], b = component[e.second];
        if (a == b) continue;
        SpanningTree& ta = trees[a];
        SpanningTree& tb = trees[b];
        // Relabelled while tb still lists its keyframes, as it is emptied at the end of the merge.
        for (const std::uint64_t k : tb.keyframes) component[k] = a;
        ta.keyframes.insert(tb.keyframes.begin(), tb.keyframes.end());
        if (tb.has_anchor) {
            // Two anchored trees keep the lower anchor, so a merged tree has one fixed keyframe
            // even if the map fixed several of its poses.
            ta.anchor = ta.has_anchor ? std::min(ta.anchor, tb.anchor) : tb.anchor;
            ta.has_anchor = true;
        }
        ta.edges.push_back(e);
        ta.edges.insert(ta.edges.end(), tb.edges.begin(), tb.edges.end());
        // Emptied rather than erased, because erasing would shift the positions stored in
        // component. The empty trees go once the merging is over.
        tb = SpanningTree{};
    }
    std::erase_if(trees, [](const SpanningTree& t) { return t.keyframes.empty(); });
    for (SpanningTree& t : trees) {
        if (t.has_anchor) continue;
        // A tree without a fixed pose takes its first keyframe, so that something holds it in
        // place.
        t.anchor = *t.keyframes.begin();
        t.has_anchor = true;
        FQ_LOG(fq::log::VERBOSE) << couleur.red() << "LP need to add anchor : " << t.anchor << ".";
    }
    check_trees(trees);
    return trees;
}

// Every tree needs an anchor of its own. This holds for the result of spanning_tree, but not
// necessarily after update_anchors, which can give two trees the same anchor.
void fq::check_trees(const std::vector<SpanningTree>& trees) {
    std::set<std::uint64_t> anchors;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        if (!trees[i].has_anchor) throw std::runtime_error("tree " + std::to_string(i) + " has no anchor !\n");
        if (!anchors.insert(trees[i].anchor).second)
            throw std::runtime_error("a tree already has anchor " + std::to_string(trees[i].anchor) + "\n");
    }
}

// Fixes one pose per tree, then releases the higher anchor of two trees that a loop connects. If
// the query's tree is anchored at 12 and the result's at 0, pose 12 leaves fixed_poses and the
// query's tree takes anchor 0. That anchor is not one of its own keyframes, so for_each_constraint
// finds no anchored edge in it and the whole tree is free to move towards the other.
void fq::update_anchors(Solution& map, std::vector<SpanningTree>& trees, const LoopList& loops) {
    map.fixed_poses.clear();
    for (const SpanningTree& t : trees)
        if (t.has_anchor) map.fixed_poses.insert(static_cast<std::int32_t>(t.anchor));
    for (const auto& [q, results] : loops) {
        const std::size_t tq = tree_of(trees, q);
        if (tq == trees.size() || !trees[tq].has_anchor) continue;
        for (const auto& result : results) {
            const std::size_t td = tree_of(trees, result.keyframe);
            if (td == trees.size() || !trees[td].has_anchor) continue;
            const std::uint64_t aq = trees[tq].anchor, ad = trees[td].anchor;
            if (ad > aq) {
                map.fixed_poses.erase(static_cast<std::int32_t>(ad));
                trees[td].anchor = aq;
            } else if (ad < aq) {
                map.fixed_poses.erase(static_cast<std::int32_t>(aq));
                trees[tq].anchor = ad;
                break;
            }
        }
    }
}

namespace {

// Brings an angle into [-pi, pi]: 6.2 becomes about -0.083.
double wrap_angle(double a) { return std::remainder(a, 2.0 * M_PI); }

// r = (t_M − R_Aᵀ·(t_B − t_A), ψ_M − (ψ_B − ψ_A)), all times w.
void yaw_residual(const fq::PositionYaw& a, const fq::PositionYaw& b, const Eigen::Vector3d& t_measured,
                  double yaw_measured, const Eigen::Matrix3d& R_a0, double weight, Eigen::Vector4d& r) {
    // The yaw in a[3] is an increment on the rotation A had before the solve, applied on the world
    // side. optimise_essential_graph must write the result back in the same order.
    const Eigen::Matrix3d R_a = fq::yaw_rotation(a[3]) * R_a0;
    r.head<3>() = weight * (t_measured - R_a.transpose() * (b.head<3>() - a.head<3>()));
    // Without the wrap, a measured 3.1 against a current -3.1 would count as an error of 6.2
    // rather than about -0.083.
    r[3] = weight * wrap_angle(yaw_measured - (b[3] - a[3]));
}

// The constraints of the essential graph in the order they are added: every loop (one-pose on the
// query against the result's keyframe and its localisation pose), then the edges of the trees the
// loops touch (one-pose from the anchor, else two-pose). `one(a, measured B seen from A, b)` with
// A fixed in the constraint, `two(a, measured, b)`; both measured on the poses before the solve.
template <class One, class Two>
std::array<std::vector<LoopClosureEdge>, 2> for_each_constraint(const Solution& map,
                                                                const std::vector<SpanningTree>& trees,
                                                                const fq::LoopList& loops, One one, Two two) {
    // at() throws on an unknown keyframe, which is what the checking pass below relies on.
    auto pose = [&](std::uint64_t k) -> const fq::Transform_<double>& { return map.poses.at(k); };
    std::array<std::vector<LoopClosureEdge>, 2> out;
    // Every index is checked before a constraint is made, so a bad loop leaves the map unchanged.
    for (const auto& [q, results] : loops)
        for (const auto& result : results) (void)pose(q), (void)pose(result.keyframe);
    // A set, so a tree touched by several loops adds its edges once. Trees that no loop touches
    // add no constraint, and nothing in the solve pulls on their poses.
    std::set<std::size_t> involved;
    for (const auto& [q, results] : loops) {
        for (const auto& result : results) {
            const std::uint64_t d = result.keyframe;
            out[0].push_back({d, q, 1.0f});
            // The measurement comes from the localisation pose, not from the query's current pose,
            // so this constraint carries the correction. The tree edges further down are measured
            // on the current poses: they start with no error and resist deformation, which spreads
            // the correction along the tree.
            one(d, w::relative(pose(d), result.localization.pose()), q);
            if (const std::size_t t = tree_of(trees, d); t < trees.size()) involved.insert(t);
        }
        if (const std::size_t t = tree_of(trees, q); t < trees.size()) involved.insert(t);
    }
    for (const std::size_t t : involved) {
        const SpanningTree& tree = trees[t];
        for (const LoopClosureEdge& e : tree.edges) {
            const std::uint64_t a = e.first, b = e.second;
            if (tree.has_anchor && a == tree.anchor) {
                one(a, w::relative(pose(a), pose(b)), b);
                out[0].push_back(e);
            } else if (tree.has_anchor && b == tree.anchor) {
                // The anchor is the second end here, so the measurement is turned round to keep
                // the anchor on the fixed side: edge (3,8) with anchor 8 constrains pose 3 as seen
                // from 8.
                one(b, w::relative(pose(b), pose(a)), a);
                out[0].push_back(e);
            } else {
                two(a, w::relative(pose(a), pose(b)), b);
                out[1].push_back(e);
            }
        }
    }
    return out;
}

}  // namespace

bool fq::RelativeYaw2Pose_::operator()(const PositionYaw& a, const PositionYaw& b, Eigen::Vector4d& r) const {
    yaw_residual(a, b, t_measured, yaw_measured, R_a0, weight, r);
    return true;
}

bool fq::RelativeYaw1Pose_::operator()(const PositionYaw& b, Eigen::Vector4d& r) const {
    // The fixed pose is read through its pointer at each evaluation, so the block it points to
    // must stay in place during the solve.
    yaw_residual(*fixed, b, t_measured, yaw_measured, R_a0, weight, r);
    return true;
}

// Returns the edges used, one-pose constraints first (loops, then edges at an anchor) and two-pose
// constraints second. Loop edges carry weight 1, while tree edges keep their count of shared
// points; these weights are only reported, as the constraints themselves use 1.0.
std::array<std::vector<LoopClosureEdge>, 2> fq::optimise_essential_graph(Solution& map,
                                                                         const std::vector<SpanningTree>& trees,
                                                                         const LoopList& loops,
                                                                         const EssentialGraphSettings& settings) {
    Solution copy = map;
    std::array<std::vector<LoopClosureEdge>, 2> out;
    if (settings.gravity_aligned) {
        const std::size_t n = copy.poses.size();
        // Sized once and not resized afterwards, because the constraints and the solver hold
        // pointers to its elements.
        std::vector<PositionYaw> blocks(n);
        // Position as it stands and a yaw increment of zero, so the solve starts from the current
        // map.
        for (std::size_t i = 0; i < n; ++i) blocks[i] << copy.poses[i].t, 0.0;
        loop_closure::YawEssentialGraphSolver solver(settings.initial_lambda, settings.max_iterations,
                                                     settings.rms_ratio, 1e-16);
        // The measured yaw: the rotation from B's pose before the solve to the measured one, about
        // world y (zero when the measurement is the poses' own relative pose).
        auto yaw_of = [&](std::uint64_t a, const Transform_<double>& measured, std::uint64_t b) {
            // Only the yaw part of the measured rotation is kept; its tilt does not enter the
            // solve.
            return yaw_about_gravity(copy.poses[a].R * measured.R * copy.poses[b].R.transpose());
        };
        out = for_each_constraint(
            copy, trees, loops,
            [&](std::uint64_t a, const Transform_<double>& m, std::uint64_t b) {
                solver.add(RelativeYaw1Pose_{m.t, yaw_of(a, m, b), copy.poses[a].R, &blocks[a], 1.0}, &blocks[b]);
            },
            [&](std::uint64_t a, const Transform_<double>& m, std::uint64_t b) {
                solver.add(RelativeYaw2Pose_{m.t, yaw_of(a, m, b), copy.poses[a].R, 1.0}, &blocks[a], &blocks[b]);
            });
        solver.solve(loop_closure::EssentialGraphSparse{}, lma::default_callbacks_for_solver());
        for (std::size_t i = 0; i < n; ++i) {
            copy.poses[i].t = blocks[i].head<3>();
            // The increment multiplies from the left, as in yaw_residual, and turns each pose
            // about the gravity axis without changing its tilt.
            copy.poses[i].R = fq::yaw_rotation(blocks[i][3]) * copy.poses[i].R;
        }
    } else {
        auto pose = [&](std::uint64_t k) -> Transform_<double>* { return &copy.poses.at(k); };
        loop_closure::EssentialGraphSolver solver(settings.initial_lambda, settings.max_iterations,
                                                  settings.rms_ratio, 1e-16);
        out = for_each_constraint(
            copy, trees, loops,
            [&](std::uint64_t a, const Transform_<double>& m, std::uint64_t b) {
                solver.add(RelativeDistance1Pose_{m, pose(a), 1.0}, pose(b));
            },
            [&](std::uint64_t a, const Transform_<double>& m, std::uint64_t b) {
                solver.add(RelativeDistance2Pose_{m, 1.0, 1.0}, pose(a), pose(b));
            });
        // The choice of linear solver applies to this full-pose branch; the gravity-aligned one
        // uses the sparse solver whatever the setting.
        if (settings.linear_solver == EssentialGraphLinearSolver::BlockJacobiPcg)
            solver.solve(loop_closure::essential_graph_pcg(), lma::default_callbacks_for_solver());
        else
            solver.solve(loop_closure::EssentialGraphSparse{}, lma::default_callbacks_for_solver());
    }

    for (std::size_t i = 0; i < copy.poses.size() && i < map.poses.size(); ++i) {
        const double d = (copy.poses[i].t - map.poses[i].t).norm();
        // A large move is only logged; the result is still accepted.
        if (d > 3.0) FQ_LOG(fq::log::VERBOSE) << "LP pose " << i << " move to much: " << d << " m";
    }
    // Assigned last, so an exception in the steps above leaves the caller's map as it was.
    map = copy;
    return out;
}
