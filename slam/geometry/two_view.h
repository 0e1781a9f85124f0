// The two-view functions in one include: projection and residuals, triangulation, epipolar lines,
// frames and distances, rotation vectors.
#pragma once

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/epipolar.h"
#include "slam/geometry/frames.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/rotation_angle.h"
#include "slam/geometry/two_view_triangulation.h"
