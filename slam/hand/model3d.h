// w::Model3D: a known 3-D model tied to the map; here only the record the constraint objects hold
// (an empty model placed at its pose), copied and moved with them.
#pragma once

#include "slam/config/transform.h"

namespace w {

// Model to world; identity for an empty model. Copies and moves are member-wise.
struct Model3D {
    fq::Transform_<double> pose;
};

}  // namespace w
