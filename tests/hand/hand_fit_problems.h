// The hand fit's residuals on one frame for the tests and the benchmark: the fit's functors per
// keypoint, and the same problem for Ceres over the same 24 parameters (23 as one step from the
// start model, and the scale) with forward differences.
#pragma once

#include "slam/hand/hand_fusion.h"

#ifdef WQ_HAVE_CERES
#include <ceres/ceres.h>
#endif

namespace wq::test {

// The fit's two per-keypoint functors on a frame, handed to bones(f) and depth(f) in keypoint order.
template <class B, class D>
inline void frame_residuals(const hg::HandFusion_::Data& frame, const fq::CameraModel_<double>* camera,
                     const fq::CameraModel_<double>* tof, B bones, D depth) {
    for (std::size_t j = 0; j < frame.keypoints.size(); ++j) {
        bones(hg::ErrorWrtDetectedBones(int(j), frame.keypoints, frame.cameraPose, camera));
        const Eigen::Vector3d ray = hg::viewing_ray(*camera, frame.cameraPose, frame.keypoints[j]);
        const Eigen::Vector3d parentRay =
            j > 0 ? hg::viewing_ray(*camera, frame.cameraPose, frame.keypoints[frame.model.joints[j].parent])
                  : Eigen::Vector3d::Zero();
        depth(hg::ErrorWrtDepthSensing(int(j), frame.depthPose, tof, frame.depthFrame, ray, parentRay, frame.cameraPose.t));
    }
}

#ifdef WQ_HAVE_CERES
// The same 24 parameters for Ceres: 23 as one step from the start model, and the scale.
template <class F>
struct CeresResidual {
    const hg::HandModel* start;
    F f;
    bool operator()(const double* x, const double* s, double* r) const {
        hg::HandModel m = *start;
        lma::apply_increment(m, x, lma::Adl{});
        Eigen::Vector3d e;
        f(m, *s, e);
        for (int k = 0; k < 3; ++k) r[k] = e[k];
        return true;
    }
};
struct CeresLimit {
    const hg::HandModel* start;
    bool operator()(const double* x, double* r) const {
        hg::HandModel m = *start;
        lma::apply_increment(m, x, lma::Adl{});
        hg::Vector17d e;
        hg::ErrorJointLimit()(m, e);
        for (int k = 0; k < 17; ++k) r[k] = e[k];
        return true;
    }
};

// Every residual of the frame on (x, scale), x the step from the frame's model.
inline void add_ceres_hand_fit(ceres::Problem& problem, const hg::HandFusion_::Data& frame,
                               const fq::CameraModel_<double>* camera, const fq::CameraModel_<double>* tof, double* x,
                               double* scale) {
    using Bones = CeresResidual<hg::ErrorWrtDetectedBones>;
    using Depth = CeresResidual<hg::ErrorWrtDepthSensing>;
    const hg::HandModel* start = &frame.model;
    frame_residuals(
        frame, camera, tof,
        [&](const hg::ErrorWrtDetectedBones& f) {
            problem.AddResidualBlock(new ceres::NumericDiffCostFunction<Bones, ceres::FORWARD, 3, 23, 1>(new Bones{start, f}),
                                     nullptr, x, scale);
        },
        [&](const hg::ErrorWrtDepthSensing& f) {
            problem.AddResidualBlock(new ceres::NumericDiffCostFunction<Depth, ceres::FORWARD, 3, 23, 1>(new Depth{start, f}),
                                     nullptr, x, scale);
        });
    problem.AddResidualBlock(new ceres::NumericDiffCostFunction<CeresLimit, ceres::FORWARD, 17, 23>(new CeresLimit{start}),
                             nullptr, x);
}

// A fresh model of the side with the given wrist placement, and the frame's data around it.
inline hg::HandFusion_::Data fresh_frame(const hg::HandFusion_::Data& frame, bool side) {
    hg::HandModel start(side);
    start.joints[0].restPose = frame.model.joints[0].restPose;
    return hg::HandFusion_::Data{frame.keypoints, frame.cameraPose, frame.depthFrame, frame.depthPose, start};
}

// Ceres' Levenberg-Marquardt with dense QR on one thread for at most `iterations`; the final cost.
inline double solve_ceres(ceres::Problem& problem, int iterations) {
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = iterations;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return summary.final_cost;
}

#endif

}  // namespace wq::test
