/*
 * Walks 0.2 m steps over both plane coordinates and lifts the corners of each cell into space
 * through from_plan.
 */
#include "slam/planes/plane_fit.h"

namespace w {

Segments3d fqcompute_lines(const Plan& plan, double s) {
    Segments3d out;
    // The negated test also turns away a NaN size.
    if (!(s > 0)) return out;
    constexpr double kStep = 0.2;
    auto P = [&](double u, double v) { return plan.from_plan(Eigen::Vector2d(u, v)); };
    // For s = 0.25 cells start at −0.25, −0.05 and 0.15, so the last reaches 0.35.
    for (double u = -s; u < s; u += kStep) {
        double v = -s;
        do {
            out.emplace_back(P(u, v), P(u + kStep, v));
            out.emplace_back(P(u, v), P(u, v + kStep));
            out.emplace_back(P(u + kStep, v), P(u + kStep, v + kStep));
            out.emplace_back(P(u, v + kStep), P(u + kStep, v + kStep));
            v += kStep;
        } while (v < s);
    }
    return out;
}

}  // namespace w
