/*
 * Turns one pixel from each of two posed cameras into a world point by building a viewing ray per
 * camera and passing both to a routine in namespace w. The float overloads widen their pixels and
 * forward to the double ones, which hold the logic. The two checked variants refuse a short
 * baseline, then run triangule; one tests the mid-point's reprojection in both cameras, the other
 * refines the point and judges the errors that come back. The plain variants make no baseline
 * check of their own.
 */
#include "slam/geometry/two_view_triangulation.h"

#include "slam/core/triangulation.h"
#include "slam/geometry/frames.h"
#include "slam/geometry/point_refinement.h"
#include "slam/geometry/projection.h"

namespace {

Eigen::Vector2d widen(const Eigen::Vector2f& p) { return p.cast<double>(); }

bool far_enough(const CameraPose& pose1, const CameraPose& pose2) {
    return distance3D(pose1, pose2) >= kMinTriangulationBaseline;
}

// An invalid residual fails before its error is looked at. The bound is exclusive: a miss of 3 and
// 4 pixels gives 25, which fails a limit of 25.
bool reprojects_below(const CameraPose& pose, const Eigen::Vector3d& point, const Eigen::Vector2d& obs,
                      double max_squared_error) {
    const Residual r = residual(pose, point, obs);
    return r.valid && r.squared_error < max_squared_error;
}

}  // namespace

bool triangule(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
               const Eigen::Vector2d& obs2, Eigen::Vector3d& point) {
    return w::triangulate_mid_point(pose1.ray(obs1), pose2.ray(obs2), point);
}

bool triangule(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& obs1,
               const Eigen::Vector2f& obs2, Eigen::Vector3d& point) {
    return triangule(pose1, pose2, widen(obs1), widen(obs2), point);
}

bool triangule_irmp(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                    const Eigen::Vector2d& obs2, Eigen::Vector3d& point) {
    return w::triangulate_IRMP(pose1.ray(obs1), pose2.ray(obs2), point);
}

double rated_triangule(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                       const Eigen::Vector2d& obs2, Eigen::Vector3d& point) {
    return w::rated_triangulate_mid_point(pose1.ray(obs1), pose2.ray(obs2), point);
}

bool triangule_and_test(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                        const Eigen::Vector2d& obs2, Eigen::Vector3d& point, double max_squared_error) {
    if (!far_enough(pose1, pose2)) return false;
    if (!triangule(pose1, pose2, obs1, obs2, point)) return false;
    return reprojects_below(pose1, point, obs1, max_squared_error) &&
           reprojects_below(pose2, point, obs2, max_squared_error);
}

bool triangule_and_test(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& obs1,
                        const Eigen::Vector2f& obs2, Eigen::Vector3d& point, double max_squared_error) {
    return triangule_and_test(pose1, pose2, widen(obs1), widen(obs2), point, max_squared_error);
}

bool triangule_and_optimise(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                            const Eigen::Vector2d& obs2, Eigen::Vector3d& point, double max_squared_error) {
    if (!far_enough(pose1, pose2)) return false;
    if (!triangule(pose1, pose2, obs1, obs2, point)) return false;
    // The mid-point is just the starting value and its own reprojection is not tested, so a point
    // that triangule_and_test rejects can still pass once refined.
    const auto [e1, e2] = optimise_p3d(point, pose1, obs1, pose2, obs2);
    return e1 < max_squared_error && e2 < max_squared_error;
}

bool triangule_and_optimise(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& obs1,
                            const Eigen::Vector2f& obs2, Eigen::Vector3d& point, double max_squared_error) {
    return triangule_and_optimise(pose1, pose2, widen(obs1), widen(obs2), point, max_squared_error);
}
