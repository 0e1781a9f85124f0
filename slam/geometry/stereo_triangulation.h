// Triangulation of a stereo pixel pair through the two first cameras of a legacy rig, with the
// pair first corrected onto the rig's epipolar geometry.
#pragma once

#include <Eigen/Core>

struct MultiCameras;

namespace w {

// The body-frame point seen at pixel p1 by camera 0 and at p2 by camera 1 of the rig: the pair is
// corrected onto the rig's epipolar geometry in closed form, then solved linearly. False, with a
// line on standard output and M unchanged, for a rig of fewer than two cameras and for a ray with
// a zero third component. Depth sign and degenerate geometry are not tested: such input gives a
// non-finite M with true.
bool triangulateStereo(const MultiCameras& rig, const Eigen::Vector2d& p1, const Eigen::Vector2d& p2,
                       Eigen::Vector3d& M);

}  // namespace w
