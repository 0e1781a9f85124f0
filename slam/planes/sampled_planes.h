// Plane extraction from sampled planes: triangle samples of nearby point triples, RANSAC of the
// best-supported sample (any orientation) and repeated extraction with point labels.
#pragma once

#include "slam/planes/plan.h"
#include "slam/planes/planar_surface.h"
#include "slam/planes/planar_surface_lite.h"

#include <cstddef>
#include <vector>

namespace w {

// Shuffles the points in place and builds exactly count triangle samples (each point with the
// next two unused points between 5 cm and 0.5 m from it; a point without them is passed over),
// or returns none when it cannot.
std::vector<PlanarSurfaceLite> sample_planes(PlanePoints3d& points, std::size_t count);

// The sample with the most points within 10 cm of its plane and 5 m of its triangle, refitted
// over them, with their flags; the no-plane value (all-zero equation) when it has 100 points or
// fewer, or when there are no more than 100 points.
Plan compute_ransac_plane_horivert(const PlanePoints3d& points, std::vector<bool>& inliers);
Plan compute_ransac_plane(const PlanePoints3d& points, std::vector<bool>& inliers);

// Extracts planes one after another from the points not yet labelled; labels holds each point's
// plane number or −1.
std::vector<PlanarSurface> compute_ransac_planes(const PlanePoints3d& points, std::vector<int>& labels);

}  // namespace w
