// fq::Array, the fixed-size value array of the public SLAM interface, for the core's includes.
#pragma once

#include "slam_api/include/fq/array.h"
