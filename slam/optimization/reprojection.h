// Reprojection residual functors of the bundle adjustments: predicted minus observed pixels of a
// map point seen through one rig camera from one keyframe, with analytic Jacobians.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"
#include "slam/lma/huber.h"
#include "slam/lma/robust.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <tuple>

// Every functor holds pointers into the map (model, extrinsic, observation, fixed pose or point),
// never copies, except ReprojectionP3D (its CameraPose) and ReprojectionRotationP3D (its
// translation). An evaluation that fails (camera depth below 0.01, the model refuses the point,
// the projection falls outside the image) returns false and leaves the residual as it was.
// Pose Jacobians order their columns translation then rotation (R ← R·Exp(δθ)).

namespace reprojection_detail {

using Mat23 = Eigen::Matrix<double, 2, 3>;
using Mat26 = Eigen::Matrix<double, 2, 6>;

// Body pose and camera extrinsic (camera to body) to pixel residual.
bool residual(const fq::Transform_<double>& body, const fq::Transform_<double>& extrinsic, const UCM& model,
              const Eigen::Vector3d& p, const Eigen::Vector2f& observation, Eigen::Vector2d& r);

// Variant 1 is the robust (German-McClure) form; the estimator must be the functor's first base.
template <int V>
struct Weighting {};
template <>
struct Weighting<1> : lma::MEstimator<lma::GermanMcClure<double>> {
    Weighting() : lma::MEstimator<lma::GermanMcClure<double>>(lma::GermanMcClure<double>{2.0}) {}
};
// Variant 2: Huber's estimator at 1.345 times the residuals' robust standard deviation.
template <>
struct Weighting<2> : lma::MEstimator<lma::Huber<double>> {
    Weighting() : lma::MEstimator<lma::Huber<double>>(lma::Huber<double>{1.345}) {}
};

}  // namespace reprojection_detail

// Body pose and point free.
template <int V>
struct ReprojectionPoseP3D : reprojection_detail::Weighting<V> {
    const UCM* model = nullptr;
    const fq::Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionPoseP3D(const UCM& m, const fq::Transform_<double>& ext, const Eigen::Vector2f& obs)
        : model(&m), extrinsic(&ext), observation(&obs) {}
    // The same observation under another weighting.
    template <int W>
    explicit ReprojectionPoseP3D(const ReprojectionPoseP3D<W>& o)
        : model(o.model), extrinsic(o.extrinsic), observation(o.observation) {}

    bool operator()(const fq::Transform_<double>& pose, const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
        return reprojection_detail::residual(pose, *extrinsic, *model, p, *observation, r);
    }
    void analytical_derivative(const fq::Transform_<double>& pose, const Eigen::Vector3d& p,
                               reprojection_detail::Mat26& J_pose, reprojection_detail::Mat23& J_p) const {
        model->jacob_pose(pose.R, pose.t, extrinsic->R, extrinsic->t, p, J_pose);
        J_p = -J_pose.leftCols<3>();
    }

    using Pointers = std::tuple<fq::Transform_<double>*, Eigen::Vector3d*>;
    using Jacobians = std::tuple<reprojection_detail::Mat26, reprojection_detail::Mat23>;
    // The Jacobians of the instances which[0..m) of the two arrays, equal to the bit to their
    // analytical_derivative: the world-to-camera transform is formed once per run of instances on
    // the same pose and extrinsic, and the model's precomputed form is called directly.
    static void analytical_derivative_batch(const ReprojectionPoseP3D* functors, const Pointers* params,
                                            const std::uint32_t* which, std::size_t m, Jacobians* J);
};

// Point free, body pose held.
template <int V>
struct ReprojectionP3D_ : reprojection_detail::Weighting<V> {
    const UCM* model = nullptr;
    const fq::Transform_<double>* pose = nullptr;
    const fq::Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionP3D_(const UCM& m, const fq::Transform_<double>& body, const fq::Transform_<double>& ext,
                     const Eigen::Vector2f& obs)
        : model(&m), pose(&body), extrinsic(&ext), observation(&obs) {}
    // The same observation under another weighting.
    template <int W>
    explicit ReprojectionP3D_(const ReprojectionP3D_<W>& o)
        : model(o.model), pose(o.pose), extrinsic(o.extrinsic), observation(o.observation) {}

    bool operator()(const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
        return reprojection_detail::residual(*pose, *extrinsic, *model, p, *observation, r);
    }
    void analytical_derivative(const Eigen::Vector3d& p, reprojection_detail::Mat23& J_p) const {
        model->jacob_p3d(pose->R, pose->t, extrinsic->R, extrinsic->t, p, J_p);
    }
};

// Body pose free, point held.
struct DeprecatedReprojectionPose {
    const UCM* model = nullptr;
    const fq::Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector3d* point = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    DeprecatedReprojectionPose(const UCM& m, const fq::Transform_<double>& ext, const Eigen::Vector3d& p,
                               const Eigen::Vector2f& obs)
        : model(&m), extrinsic(&ext), point(&p), observation(&obs) {}

    bool operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& r) const;
    void analytical_derivative(const fq::Transform_<double>& pose, reprojection_detail::Mat26& J_pose) const;
};

// Point free, seen from a camera-to-world pose held by value. The residual is written even when
// the evaluation fails (NaN after the depth test), and is then meaningless.
struct ReprojectionP3D {
    CameraPose camera;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionP3D(const CameraPose& c, const Eigen::Vector2f& obs) : camera(c), observation(&obs) {}

    bool operator()(const Eigen::Vector3d& p, Eigen::Vector2d& r) const;
    void analytical_derivative(const Eigen::Vector3d& p, reprojection_detail::Mat23& J_p) const;
};

// Rotation of the body pose and the point free; the pose block's translation is ignored in
// favour of the held one. Differentiated numerically by the solver.
struct ReprojectionRotationP3D {
    const UCM* model = nullptr;
    const fq::Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector2f* observation = nullptr;
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();

    ReprojectionRotationP3D(const UCM& m, const fq::Transform_<double>& ext, const Eigen::Vector2f& obs,
                            const Eigen::Vector3d& t)
        : model(&m), extrinsic(&ext), observation(&obs), translation(t) {}

    bool operator()(const fq::Transform_<double>& pose, const Eigen::Vector3d& p, Eigen::Vector2d& r) const;
};

extern template struct ReprojectionPoseP3D<0>;
extern template struct ReprojectionPoseP3D<1>;
extern template struct ReprojectionP3D_<0>;
extern template struct ReprojectionP3D_<1>;
extern template struct ReprojectionPoseP3D<2>;
extern template struct ReprojectionP3D_<2>;
