// w::PlanesDetector: plane detection on the sparse 3-D map points of stereo SLAM (world frame, y
// vertical): persistent horizontal surfaces with stable identifiers, vertical planes, J-linkage.
#pragma once

#include "slam/planes/hplanar_surface.h"
#include "slam/planes/planar_surface.h"
#include "slam/planes/planar_surface_lite.h"

#include <cstdint>
#include <vector>

namespace w {

// Not synchronised: one thread at a time. Identifiers come from the process-wide
// PlaneIdentifier; the shuffles draw from the calling thread's rand.
class PlanesDetector {
public:
    std::vector<PlanarSurface> planes;             // the published result
    std::vector<HPlanarSurface> horizontal_planes;  // kept between updates

    // One batch of new map points: grows the horizontal surfaces with the points on them (within
    // 1 cm of the height, 0.2 m of the hull), seeds new ones from the rest, merges touching
    // surfaces and republishes planes. An empty batch changes nothing.
    void update_horizontal_planes(const PlanePoints3d& batch);

    // Vertical planes one after another by ransac_plane_xz on a shuffled copy; planes becomes
    // their merged list; returns them unmerged.
    std::vector<PlanarSurface> detect_vertical_planes(const PlanePoints3d& points);
    std::vector<PlanarSurface> merge_vertical_planes(const std::vector<PlanarSurface>& surfaces) const;
    // The best-supported vertical plane (a line in the XZ plane) and its inlier flags, or a
    // default surface without points. Cubic in the number of points: for small sets.
    PlanarSurface ransac_plane_xz(const PlanePoints3d& points, std::vector<bool>& inliers) const;

    // J-linkage over 128 sample planes: clusters of points with similar preference sets, each
    // large one refitted into a plane. Empty when no samples can be drawn.
    std::vector<PlanarSurfaceLite> ransac_jlinkage(const PlanePoints3d& points) const;
    // Merges light surfaces with nearly parallel normals that touch; keeps hulls above 0.5 m².
    std::vector<PlanarSurfaceLite> merge(const std::vector<PlanarSurfaceLite>& surfaces) const;

private:
    friend struct PlanesDetectorAccess;  // the tests' view of the two stages below

    // Triangles of points at equal height (1 cm), 9 cm to 0.3 m apart, each a new surface; stops
    // a pair's search once more than max_count surfaces exist.
    std::vector<HPlanarSurface> detect_horizontal_planes(const PlanePoints3d& points, std::uint64_t max_count) const;
    std::vector<HPlanarSurface> merge_horizontal_planes(const std::vector<HPlanarSurface>& surfaces) const;
};

}  // namespace w
