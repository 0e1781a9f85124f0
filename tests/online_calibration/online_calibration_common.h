// The online calibration tests' shared names: the problem, its functors and solver, the builder
// maps' intrinsic block, and a bitwise comparison.
#pragma once

#include "slam/lma/levmar_impl.h"
#include "slam/optimization/online_calibration.h"
#include "slam/optimization/online_calibration_solver.h"
#include "tests/online_calibration/calibration_maps.h"

#include <cstring>

namespace {

using namespace oc_test;
using Pb = ba::OnlineCalibrationBase::Problem;
using F1 = ReprojectionCalibPoseP3D<1>;
using F2 = ReprojectionIntrinsicPoseP3D<1>;
using F3 = ReprojectionIntrinsicP3D<1>;
using F4 = ReprojectionCalibP3D<1>;
using F5 = ReprojectionPoseP3D<1>;
using F6 = ReprojectionP3D_<0>;
using Engine = lma::LevMar<lma::AlgorithmOf<ba::OnlineCalibrationSchur, Pb>::type>;

Intrinsic builder_intrinsic() { return Intrinsic(wq::test::builder_seucm_values()); }

template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace
