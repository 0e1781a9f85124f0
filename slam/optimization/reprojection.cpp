/*
 * Computes the pixel error of a map point and its analytic Jacobians for the bundle adjustment
 * functors. Functors that start from a body pose share one residual, which takes the point into
 * the body frame and leaves the extrinsic and the projection to the camera model; ReprojectionP3D
 * starts from the camera pose it holds. Analytic Jacobians are delegated to the camera model, and
 * the batch form reuses one world-to-camera transform along a run of observations.
 */
#include "slam/optimization/reprojection.h"

#include "slam/cameras/camera_model_base.h"
#include "slam/geometry/projection.h"

namespace reprojection_detail {

bool residual(const fq::Transform_<double>& body, const fq::Transform_<double>& extrinsic, const UCM& model,
              const Eigen::Vector3d& p, const Eigen::Vector2f& observation, Eigen::Vector2d& r) {
    // The pose maps body to world, so the transpose undoes its rotation: with R = I, t = (1, 0, 0)
    // and p = (1, 0, 5), p_body is (0, 0, 5).
    const Eigen::Vector3d p_body = body.R.transpose() * (p - body.t);
    Eigen::Vector2d pixel;
    if (!project(model, extrinsic, p_body, pixel)) return false;
    r = pixel - observation.cast<double>();
    return true;
}

}  // namespace reprojection_detail

template <int V>
void ReprojectionPoseP3D<V>::analytical_derivative_batch(const ReprojectionPoseP3D* functors, const Pointers* params,
                                                         const std::uint32_t* which, std::size_t m, Jacobians* J) {
    const double s[2] = {1.0, 1.0};
    // The world-to-camera transform of the last (pose, extrinsic) pair: observations come grouped
    // by keyframe and camera, and the blocks do not change during one assembly.
    double M[9], t[3];
    // Compared by address, not by value. Null at the start of each call, so the first precomputed
    // instance always forms M and t.
    const fq::Transform_<double>* last_pose = nullptr;
    const fq::Transform_<double>* last_extrinsic = nullptr;
    for (std::size_t j = 0; j < m; ++j) {
        const ReprojectionPoseP3D& f = functors[which[j]];
        const fq::Transform_<double>& pose = *std::get<0>(params[which[j]]);
        const Eigen::Vector3d& p = *std::get<1>(params[which[j]]);
        // Output is packed by position in `which`, not by instance: which = {4, 7} fills J[0] and
        // J[1].
        auto& [J_pose, J_p] = J[j];
        const fq::CameraModelDerivatives<double>* d = f.model->derivatives_d();
        if (d == nullptr) {
            f.analytical_derivative(pose, p, J_pose, J_p);
            continue;
        }
        if (&pose != last_pose || f.extrinsic != last_extrinsic) {
            fq::details::world_to_camera(pose.R, pose.t, f.extrinsic->R, f.extrinsic->t, M, t);
            last_pose = &pose;
            last_extrinsic = f.extrinsic;
        }
        d->precomputed_derivate_pose(M, t, pose.R.data(), pose.t.data(), f.extrinsic->R.data(), f.extrinsic->t.data(),
                                     p.data(), J_pose.data(), s);
        // The residual sees the point and the translation only through p - t, so the point's
        // Jacobian is the negated translation block, columns 0 to 2.
        J_p = -J_pose.leftCols<3>();
    }
}

// The batch method is defined in this file only, so another V needs a line here and its extern
// declaration in the header.
template struct ReprojectionPoseP3D<0>;
template struct ReprojectionPoseP3D<1>;
template struct ReprojectionP3D_<0>;
template struct ReprojectionP3D_<1>;
template struct ReprojectionPoseP3D<2>;
template struct ReprojectionP3D_<2>;

bool DeprecatedReprojectionPose::operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& r) const {
    return reprojection_detail::residual(pose, *extrinsic, *model, *point, *observation, r);
}

void DeprecatedReprojectionPose::analytical_derivative(const fq::Transform_<double>& pose,
                                                       reprojection_detail::Mat26& J_pose) const {
    model->jacob_pose(pose.R, pose.t, extrinsic->R, extrinsic->t, *point, J_pose);
}

bool ReprojectionP3D::operator()(const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
    return residual(camera, p, *observation, r);
}

void ReprojectionP3D::analytical_derivative(const Eigen::Vector3d& p, reprojection_detail::Mat23& J_p) const {
    camera.ucm->jacob_p3d(camera.R, camera.t, p, J_p);
}

bool ReprojectionRotationP3D::operator()(const fq::Transform_<double>& pose, const Eigen::Vector3d& p,
                                         Eigen::Vector2d& r) const {
    // The pose block's own translation never reaches the residual, so numeric steps along it give
    // zero columns.
    return reprojection_detail::residual(fq::Transform_<double>(pose.R, translation), *extrinsic, *model, p,
                                         *observation, r);
}
