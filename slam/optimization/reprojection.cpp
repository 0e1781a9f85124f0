#include "slam/optimization/reprojection.h"

#include "slam/cameras/camera_model_base.h"
#include "slam/geometry/projection.h"

#include <iterator>

namespace reprojection_detail {

bool residual(const fq::Transform_<double>& body, const fq::Transform_<double>& extrinsic, const UCM& model,
              const Eigen::Vector3d& p, const Eigen::Vector2f& observation, Eigen::Vector2d& r) {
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
    using Derivatives = fq::CameraModelDerivatives<double>;
    // One derivation waiting for a partner on the same model.
    struct Pending {
        const Derivatives* d = nullptr;
        Derivatives::PoseInput in{};
        Jacobians* out = nullptr;
    } pending;
    const auto finish = [](Jacobians& j) { std::get<1>(j) = -std::get<0>(j).template leftCols<3>(); };
    const auto flush = [&] {
        if (pending.d == nullptr) return;
        const double s[2] = {1.0, 1.0};
        const auto& a = pending.in;
        pending.d->precomputed_derivate_pose(a.M, a.t, a.Rb, a.tb, a.Rc, a.tc, a.X, std::get<0>(*pending.out).data(),
                                             s);
        finish(*pending.out);
        pending.d = nullptr;
    };
    // World-to-camera transforms of the batch, one per run of the same pose and extrinsic, so a
    // pending derivation's inputs stay in place.
    struct Frame {
        double M[9];
        double t[3];
    };
    Frame frames[32];
    std::size_t nb_frames = 0;
    const fq::Transform_<double>* last_pose = nullptr;
    const fq::Transform_<double>* last_extrinsic = nullptr;
    for (std::size_t j = 0; j < m; ++j) {
        const ReprojectionPoseP3D& f = functors[which[j]];
        const fq::Transform_<double>& pose = *std::get<0>(params[which[j]]);
        const Eigen::Vector3d& p = *std::get<1>(params[which[j]]);
        const Derivatives* d = f.model->derivatives_d();
        if (d == nullptr || nb_frames == std::size(frames)) {
            flush();
            f.analytical_derivative(pose, p, std::get<0>(J[j]), std::get<1>(J[j]));
            continue;
        }
        if (&pose != last_pose || f.extrinsic != last_extrinsic) {
            fq::details::world_to_camera(pose.R, pose.t, f.extrinsic->R, f.extrinsic->t, frames[nb_frames].M,
                                         frames[nb_frames].t);
            ++nb_frames;
            last_pose = &pose;
            last_extrinsic = f.extrinsic;
        }
        const Frame& fr = frames[nb_frames - 1];
        const Derivatives::PoseInput in{fr.M,          fr.t,          pose.R.data(), pose.t.data(),
                                        f.extrinsic->R.data(), f.extrinsic->t.data(), p.data()};
        if (pending.d == d) {
            d->precomputed_derivate_pose_pair(pending.in, in, std::get<0>(*pending.out).data(),
                                              std::get<0>(J[j]).data());
            finish(*pending.out);
            finish(J[j]);
            pending.d = nullptr;
            continue;
        }
        flush();
        pending = Pending{d, in, &J[j]};
    }
    flush();
}

template struct ReprojectionPoseP3D<0>;
template struct ReprojectionPoseP3D<1>;
template struct ReprojectionP3D_<0>;
template struct ReprojectionP3D_<1>;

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
    return reprojection_detail::residual(fq::Transform_<double>(pose.R, translation), *extrinsic, *model, p,
                                         *observation, r);
}
