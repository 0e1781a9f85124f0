// A planar surface reduced to what the plane-constraint builder reads (header only): a plane, a
// rectangular border in the plane's 2-D coordinates with its area, the 3-D border points and a
// point set; it counts the border rebuilds.
#pragma once

#include "slam/planes/plan.h"

#include <Eigen/Core>

#include <cmath>
#include <vector>

namespace wq::test {

struct FakePlanarSurface {
    struct Hull {
        double area = 0.0;
    };

    w::Plan plan;
    Hull hull;
    std::vector<Eigen::Vector3d> border;
    std::vector<Eigen::Vector3d> points;
    Eigen::Vector2d lo = Eigen::Vector2d::Zero(), hi = Eigen::Vector2d::Zero();  // the rectangle
    int border_updates = 0;

    // The rectangle [lo, hi] of the plane's coordinates, its corners as points and border.
    static FakePlanarSurface rectangle(const w::Plan& plan, const Eigen::Vector2d& lo, const Eigen::Vector2d& hi) {
        FakePlanarSurface s;
        s.plan = plan;
        for (const Eigen::Vector2d& c : {lo, Eigen::Vector2d(hi.x(), lo.y()), hi, Eigen::Vector2d(lo.x(), hi.y())})
            s.points.push_back(plan.from_plan(c));
        s.rebuild();
        return s;
    }

    // Within the tolerance of the plane and inside the rectangle grown by the margin.
    bool is_near(const Eigen::Vector3d& p, double margin, double tolerance) const {
        if (tolerance < std::abs(plan.distance(p))) return false;
        const Eigen::Vector2d uv = plan.to_plan(p);
        return (uv.array() >= lo.array() - margin).all() && (uv.array() <= hi.array() + margin).all();
    }

    void update_border() {
        ++border_updates;
        rebuild();
    }

private:
    void rebuild() {
        lo = Eigen::Vector2d::Constant(1e300);
        hi = -lo;
        for (const Eigen::Vector3d& p : points) {
            lo = lo.cwiseMin(plan.to_plan(p));
            hi = hi.cwiseMax(plan.to_plan(p));
        }
        hull.area = points.empty() ? 0.0 : (hi - lo).prod();
        border.clear();
        if (points.empty()) return;
        for (const Eigen::Vector2d& c : {lo, Eigen::Vector2d(hi.x(), lo.y()), hi, Eigen::Vector2d(lo.x(), hi.y()), lo})
            border.push_back(plan.from_plan(c));
    }
};

}  // namespace wq::test
