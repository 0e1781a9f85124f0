// `FqSlam::transform` and `FqSlam::quaternion`: the rigid transform and rotation records of the HID
// library (rotation nine values row by row, element (r, c) at 3r + c; quaternion x, y, z, w).
#pragma once

namespace FqSlam {

// p' = rotation * p + translation.
struct transform {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double translation[3] = {0, 0, 0};
};

struct quaternion {
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 1;
};

}  // namespace FqSlam
