// w::PlaneDetectorTof: horizontal and vertical planes of ToF world points kept from frame to frame
// (world frame, y vertical), and a stateless sequential RANSAC form for horizontal planes.
#pragma once

#include "slam/planes/planar_surface.h"
#include "slam/planes/planar_surface_lite.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace w {

// Not synchronised: one thread at a time. Horizontal surfaces take positive identifiers, vertical
// ones negative identifiers, from process-wide atomic counters; shuffles draw from the calling
// thread's rand, never seeded here.
class PlaneDetectorTof {
public:
    std::vector<PlanarSurface> planes;        // detection frame: vertical surfaces first, then horizontal
    std::vector<PlanarSurface> world_planes;  // planes turned back by Rᵀ: the published result
    std::vector<HPlanarSurfaceLite> horizontal_planes;
    std::vector<VPlanarSurfaceLite> vertical_planes;
    PlanePoints3d horizontal_outliers;  // points of the last horizontal step that joined no plane
    PlanePoints3d vertical_outliers;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // world → detection frame

    // Back to the state of construction.
    void reset();

    // One frame: at most 500 random points of each list join, seed and merge planes; planes and
    // world_planes are rebuilt. vertical_normals[i] belongs to vertical[i].
    void update(const PlanePoints3d& horizontal, const PlanePoints3d& vertical, const PlanePoints3d& vertical_normals);
    // The same without normals.
    void update(const PlanePoints3d& horizontal, const PlanePoints3d& vertical);
    // Stateless: horizontal planes extracted one after another by RANSAC on a shuffled copy;
    // planes and world_planes become them. Prints one "======= _planes: <id>" line per plane.
    void update(const PlanePoints3d& points);

    // One horizontal step (grow, seed, merge); an empty batch changes nothing. Returns a copy of
    // horizontal_planes.
    std::vector<HPlanarSurfaceLite> update_horizontal_planes(const PlanePoints3d& points);
    // One vertical step without normals. Returns a copy of vertical_planes.
    std::vector<VPlanarSurfaceLite> update_vertical_planes(const PlanePoints3d& points);

private:
    friend struct PlaneDetectorTofAccess;  // the tests' view of the stages below

    std::vector<VPlanarSurfaceLite> update_vertical_planes(const PlanePoints3d& points, const PlanePoints3d& normals);
    // Seed triangles of free points at one height (0.1 m), 9 cm to 0.3 m apart; a pair's search
    // moves to the next partner once more than max_planes planes exist.
    std::vector<HPlanarSurfaceLite> detect_horizontal_planes(const PlanePoints3d& points,
                                                             std::uint64_t max_planes) const;
    std::vector<HPlanarSurfaceLite> detect_ransac_h_planes(const PlanePoints3d& points, std::vector<int>& labels) const;
    std::optional<HPlanarSurfaceLite> compute_ransac_h_plane(const PlanePoints3d& points,
                                                             std::vector<bool>& inliers) const;
    // At most one plane: the best-supported line in x-z among at most 501 random point pairs.
    std::optional<VPlanarSurfaceLite> detect_vertical_planes(const PlanePoints3d& points,
                                                             const PlanePoints3d& normals) const;
    std::optional<VPlanarSurfaceLite> detect_vertical_planes(const PlanePoints3d& points) const;
    std::vector<HPlanarSurfaceLite> merge_horizontal_planes(const std::vector<HPlanarSurfaceLite>& in) const;
    std::vector<VPlanarSurfaceLite> merge_vertical_planes(const std::vector<VPlanarSurfaceLite>& in) const;
    PlanePoints3d apply_rotation(const PlanePoints3d& points) const;
    // Turns the stored planes, surfaces and outliers by M; rotation itself stays.
    void apply_rotation(const Eigen::Matrix3d& M);
    void update_planes_no_rot();
    void publish();
};

// Exactly count horizontal triangle candidates of points (each a new identifier), or none.
std::vector<HPlanarSurfaceLite> sample_h_planes(const PlanePoints3d& points, std::size_t count);
// The first min(n, N) points of a random permutation, in permutation order.
PlanePoints3d shuffle_points(const PlanePoints3d& points, std::size_t n);
// One permutation applied to both lists (normals[i] belongs to points[i]).
std::pair<PlanePoints3d, PlanePoints3d> shuffle_points(const PlanePoints3d& points, const PlanePoints3d& normals,
                                                       std::size_t n);
// acos(a · b), radians; the vectors are not normalised.
double angle(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

}  // namespace w
