// Wheel-odometry factors of the least-squares solver: the odometry-frame motion two body poses
// predict, its whitened planar error against an odometry increment, the out-of-plane measurement,
// and the residual functors over two keyframes, one keyframe or the ground plane.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/solver.h"
#include "slam/preintegration/preintegrated_odo.h"

#include <Eigen/Core>

#include <iosfwd>

using OdoResidual = Eigen::Matrix<double, 6, 1>;
using OdoJacobian = Eigen::Matrix<double, 6, 6>;
using PlaneJacobian = Eigen::Matrix<double, 3, 6>;

// "dt = ", dt, "\nDR = \n", DR, "\nDt = ", Dt as a row, "\nOmega = \n", Omega; no final line end.
std::ostream& operator<<(std::ostream& os, const PreIntegratedOdo& p);

// The motion of the odometry frame from body pose Ti to body pose Tj, in the odometry frame at i:
// (Ti·To)⁻¹·(Tj·To). To is the odometry frame's pose in the body frame.
fq::Transform_<double> prediction_odometry_preintegration(const fq::Transform_<double>& Ti,
                                                          const fq::Transform_<double>& Tj,
                                                          const fq::Transform_<double>& To);

// W·e with e = (Log(DRᵀ·R_p), t_p − Dt) and W zero but for C^(−1/2) on rows and columns 1, 3 and 5
// (yaw, x, z), C the same 3×3 block of Omega: entries 0, 2 and 4 are always 0. When the first entry
// of C^(−1/2) is NaN, e with a NaN first entry instead.
OdoResidual relative_preintegrated_odo_motion_error(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                                 const fq::Transform_<double>& To, const PreIntegratedOdo& preint);

// With D = (T0·To)⁻¹·(T·To): (D_R(0,1), D_R(2,1), D_t(1)), all 0 for a motion in the ground plane
// of T0's odometry frame. The second form also hands D back.
Eigen::Vector3d planar_measurement(const fq::Transform_<double>& T0, const fq::Transform_<double>& T,
                                   const fq::Transform_<double>& To);
Eigen::Vector3d planar_measurement(const fq::Transform_<double>& T0, const fq::Transform_<double>& T,
                                   const fq::Transform_<double>& To, fq::Transform_<double>& motion);

// The odometry functors give weight·(the error above) and are invalid (false, six zeros) when the
// planar block of Omega cannot be whitened (an eigenvalue not finite or at most 9·2⁻⁵² times the
// largest) or the residual is not finite. Jacobian columns: translation, then rotation.

// Both keyframes free: Ti, then Tj.
struct PreintegratedOdoPoses {
    const PreIntegratedOdo* preint = nullptr;
    const fq::Transform_<double>* odo_extrinsic = nullptr;
    double weight = 1.0;

    bool operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj, OdoResidual& r) const;
    void analytical_derivative(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj, OdoJacobian& Ji,
                               OdoJacobian& Jj) const;
};

// The earlier keyframe i free; `pose` is the later keyframe j, held fixed.
struct PreintegratedOdoPosei {
    const fq::Transform_<double>* pose = nullptr;
    const PreIntegratedOdo* preint = nullptr;
    const fq::Transform_<double>* odo_extrinsic = nullptr;
    double weight = 1.0;

    bool operator()(const fq::Transform_<double>& Ti, OdoResidual& r) const;
    void analytical_derivative(const fq::Transform_<double>& Ti, OdoJacobian& Ji) const;
};

// The later keyframe j free; `pose` is the earlier keyframe i, held fixed.
struct PreintegratedOdoPosej {
    const fq::Transform_<double>* pose = nullptr;
    const PreIntegratedOdo* preint = nullptr;
    const fq::Transform_<double>* odo_extrinsic = nullptr;
    double weight = 1.0;

    bool operator()(const fq::Transform_<double>& Tj, OdoResidual& r) const;
    void analytical_derivative(const fq::Transform_<double>& Tj, OdoJacobian& Jj) const;
};

// weight·planar_measurement(reference_pose, T, odo_extrinsic): keeps T's odometry frame on the
// ground plane of the reference (the map's first keyframe). Always valid.
struct Planefactor {
    const fq::Transform_<double>* reference_pose = nullptr;
    const fq::Transform_<double>* odo_extrinsic = nullptr;
    double weight = 1.0;

    bool operator()(const fq::Transform_<double>& T, Eigen::Vector3d& r) const;
    void analytical_derivative(const fq::Transform_<double>& T, PlaneJacobian& J) const;
};

using OdoFactors = lma::ListToFC<PreintegratedOdoPoses, PreintegratedOdoPosej, PreintegratedOdoPosei, Planefactor>;
