// The tag-set pose's residual and problem set: the corners of a set's tags, placed by the set's
// pose in the rig frame, reprojected into the cameras that saw them.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/transform.h"
#include "slam/lma/report.h"
#include "slam/lma/solver.h"

#include <Eigen/Core>

namespace fq {

struct CostTagPose {
    static constexpr lma::Difference difference = lma::Difference::Central;

    Eigen::Vector3d point = Eigen::Vector3d::Zero();  // tag corner in tag-set coordinates
    Eigen::Vector2d observed = Eigen::Vector2d::Zero();
    const CameraModel_<double>* camera = nullptr;  // the rig outlives the solve
    Transform_<double> rigToCamera;

    // pose: set to rig. False where the camera cannot project the corner.
    bool operator()(const Transform_<double>& pose, Eigen::Vector2d& residual) const {
        const Eigen::Vector3d q = rigToCamera * (pose * point);
        Eigen::Vector2d uv;
        if (!camera->project(q.data(), uv.data())) return false;
        residual = uv - observed;
        return true;
    }
};

using TagSetSolver = lma::Solver<ttt::List<Transform_<double>>, CostTagPose>;
using TagSetLdlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace fq

extern template class lma::Bundle<fq::TagSetSolver::Problem>;
extern template struct lma::Assembly<fq::TagSetSolver::Problem, double>;
extern template fq::TagSetSolver& fq::TagSetSolver::solve(const fq::TagSetLdlt&, lma::default_callbacks_for_solver);
