// Plane constraints of a bundle problem: the w::Plan (3 degrees of freedom) and w::HPlan (1) parameter
// blocks, the point-to-plane residual functors with their Jacobians, the builder that ties the free
// map points to the planar surfaces and writes the refined planes back, and the Householder vector.
#pragma once

#include "slam/lma/adapters.h"
#include "slam/lma/solver.h"
#include "slam/map/solution.h"
#include "slam/planes/hplan.h"
#include "slam/planes/plan.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

// The plane blocks. A w::Plan moves by its own apply_increment (a, b, e); a w::HPlan by h += δ.
template <>
struct lma::Size<w::Plan> {
    static constexpr int value = 3;
};
template <>
struct lma::Size<w::HPlan> {
    static constexpr int value = 1;
};

namespace lma {

// Numeric differences move a plane by the exact increment on one degree of freedom.
template <int K>
void apply_small_increment(w::Plan& p, double h, numeric_tag<K>, Adl) {
    static_assert(K >= 0 && K < 3);
    double d[3] = {0.0, 0.0, 0.0};
    d[K] = h;
    p.apply_increment(d);
}
inline void apply_increment(w::HPlan& p, const double* d, Adl) { p.height += d[0]; }
template <int K>
void apply_small_increment(w::HPlan& p, double h, numeric_tag<K>, Adl) {
    static_assert(K == 0);
    p.height += h;
}

}  // namespace lma

namespace w {

using PlaneRow = Eigen::Matrix<double, 1, 3>;

// Jacobians of the signed plane distance n·p + d times the weight: plane row w·(−p·c3, p·c2, 1)
// with c2, c3 the plane frame's in-plane axes, point row w·n.
void derive_disque_p3d(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_plan, PlaneRow& J_point, double weight);
void derive_disque_no_p3d(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_plan, double weight);
void derive_no_disque_p3d(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_point, double weight);

// weight·(n·p + d) on a plane block and a point block. Always valid.
struct MinimisePlanP3D {
    double weight = 1.0;

    bool operator()(const Plan& plan, const Eigen::Vector3d& p, double& r) const;
    void analytical_derivative(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_plan, PlaneRow& J_point) const;
};

// The same on a plane block, the point held fixed.
struct MinimisePlanNoP3D {
    const Eigen::Vector3d* point = nullptr;
    double weight = 1.0;

    bool operator()(const Plan& plan, double& r) const;
    void analytical_derivative(const Plan& plan, PlaneRow& J_plan) const;
};

// The same on a point block, the plane held fixed.
struct MinimiseNoPlanP3D {
    const Plan* plan = nullptr;
    double weight = 1.0;

    bool operator()(const Eigen::Vector3d& p, double& r) const;
    void analytical_derivative(const Eigen::Vector3d& p, PlaneRow& J_point) const;
};

// weight·(h − p_y) on a horizontal-plane block and a point block (world y down). Always valid.
struct MinimiseHPlanP3D {
    double weight = 1.0;

    bool operator()(const HPlan& plan, const Eigen::Vector3d& p, double& r) const;
    void analytical_derivative(const HPlan& plan, const Eigen::Vector3d& p, Eigen::Matrix<double, 1, 1>& J_plan,
                               PlaneRow& J_point) const;
};

// The same on a horizontal-plane block, the point held fixed.
struct MinimiseHPlanNoP3D {
    const Eigen::Vector3d* point = nullptr;
    double weight = 1.0;

    bool operator()(const HPlan& plan, double& r) const;
    void analytical_derivative(const HPlan& plan, Eigen::Matrix<double, 1, 1>& J_plan) const;
};

using PlaneFactors = lma::ListToFC<MinimisePlanP3D, MinimisePlanNoP3D>;

// The Householder vector with the last component as pivot: H = I − beta·u·uᵀ maps v onto the
// third axis (±|v|·e3); u_3 = 1. A v along ±e3 (v_1² + v_2² ≤ 2⁻⁵²) gives beta 0 or 2 and u with
// v_1, v_2 unscaled.
void computeHousholderVector(const Eigen::Vector3d& v, Eigen::Vector3d& u, double& beta);

// Surface: a planar surface offering `plan` (w::Plan), `border` (the 3-D border points), `hull.area`,
// `points` (assignable from the border points' range), `is_near(point, margin, tolerance)` and
// `update_border()`.
//
// For each surface i: plane block i = its plane; tolerance t = max(0.1·hull area, 0.03), weight
// 1/t; one MinimisePlanP3D per free point (ascending) near surface i (margin 0, tolerance t). With
// at least 10 such points: one MinimisePlanNoP3D per remembered point of surface i that is not
// among them and still near, and the near points join the history; with fewer, surface i's point
// factors are withdrawn and its history kept. The factors point into `planes` and the map's points.
// Indices beyond the map's points are skipped.
template <class Surface>
void update_fc_plan(PlaneFactors& list, Solution& map, const std::vector<Surface>& surfaces,
                    const std::set<int>& free_points, std::vector<Plan>& planes,
                    std::vector<std::set<std::uint64_t>>& history) {
    planes.resize(surfaces.size());
    history.resize(surfaces.size());
    auto& with_point = list.template list<MinimisePlanP3D>();
    const std::size_t n_points = map.p3ds.size();
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const Surface& surface = surfaces[i];
        planes[i] = surface.plan;
        const double tolerance = std::max(0.1 * surface.hull.area, 0.03);
        const double weight = 1.0 / tolerance;
        const std::size_t first = with_point.size();
        std::set<std::uint64_t> near;
        for (const int k : free_points) {
            if (k < 0 || static_cast<std::size_t>(k) >= n_points) continue;
            Eigen::Vector3d& p = map.p3ds[static_cast<std::size_t>(k)];
            if (!surface.is_near(p, 0.0, tolerance)) continue;
            list.add(MinimisePlanP3D{weight}, &planes[i], &p);
            near.insert(static_cast<std::uint64_t>(k));
        }
        if (near.size() > 9) {
            for (const std::uint64_t k : history[i]) {
                if (near.count(k) || k >= n_points) continue;
                const Eigen::Vector3d& p = map.p3ds[static_cast<std::size_t>(k)];
                if (surface.is_near(p, 0.0, tolerance)) list.add(MinimisePlanNoP3D{&p, weight}, &planes[i]);
            }
            history[i].insert(near.begin(), near.end());
        } else {
            with_point.erase(with_point.begin() + static_cast<std::ptrdiff_t>(first), with_point.end());
        }
    }
}

// After the solve: each plane block's origin goes back onto its plane, the block becomes its
// surface's plane, the surface's points become its border points and its border is rebuilt in
// the new plane; each history keeps its 250 largest indices.
template <class Surface>
void update_fc_plan_end(const Solution&, std::vector<Surface>& surfaces, std::vector<Plan>& planes,
                        std::vector<std::set<std::uint64_t>>& history) {
    const std::size_t n = std::min(surfaces.size(), planes.size());
    for (std::size_t i = 0; i < n; ++i) {
        planes[i].update();
        const auto border = surfaces[i].border;
        surfaces[i].plan = planes[i];
        surfaces[i].points = decltype(surfaces[i].points)(border.begin(), border.end());
        surfaces[i].update_border();
    }
    for (std::set<std::uint64_t>& h : history)
        while (h.size() > 250) h.erase(h.begin());
}

}  // namespace w
