// OpenCV's Levenberg-Marquardt PnP as the reference of the localisation tests: the pinhole
// camera pose of a one-camera scene refined by cv::solvePnPRefineLM from a starting body pose.
#pragma once

#include "localisation_fixtures.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cfloat>

namespace loc_test {

// The camera-to-world pose of OpenCV's world-to-camera rotation vector and translation.
inline fq::Transform_<double> camera_to_world_from_cv(const cv::Mat& rvec, const cv::Mat& tvec) {
    cv::Mat Rcv;
    cv::Rodrigues(rvec, Rcv);
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    cv::cv2eigen(Rcv, R);
    cv::cv2eigen(tvec, t);
    return fq::Transform_<double>(R.transpose(), -(R.transpose() * t));
}

struct OpenCvReference {
    fq::Transform_<double> camera_to_world;  // the refined camera pose
    double mean_depth;                       // of the points, seen from the true camera
};

// The scene's camera 0 must be the 400-pixel pinhole of pinhole_rig().
inline OpenCvReference opencv_refine_lm(const Scene& s, const w::PoseT& start, int iterations) {
    const fq::Transform_<double> E =
        static_cast<const fq::Transform_<float>&>(s.base.cameras.cameras[0]).cast<double>();
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    double depth = 0.0;
    for (std::size_t i = 0; i < s.base.p2ds.size(); ++i) {
        object.emplace_back(s.base.p3ds[i].x(), s.base.p3ds[i].y(), s.base.p3ds[i].z());
        image.emplace_back(s.base.p2ds[i].x(), s.base.p2ds[i].y());
        depth += (s.truth * E).inverse().operator*(s.base.p3ds[i].cast<double>()).z();
    }
    const cv::Matx33d K(400, 0, 320, 0, 400, 240, 0, 0, 1);
    const fq::Transform_<double> wc0 = static_cast<const fq::Transform_<double>&>(start) * E;
    cv::Mat R0, rvec, tvec;
    cv::eigen2cv(Eigen::Matrix3d(wc0.R.transpose()), R0);
    cv::Rodrigues(R0, rvec);
    cv::eigen2cv(Eigen::Vector3d(-(wc0.R.transpose() * wc0.t)), tvec);
    cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec,
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, iterations, FLT_EPSILON));
    return {camera_to_world_from_cv(rvec, tvec), depth / double(s.base.p2ds.size())};
}

// The body pose's camera 0 against the reference: within max_deg and a share of the mean depth.
inline void expect_near_reference(const Scene& s, const w::PoseT& pose, const OpenCvReference& ref, double max_deg,
                                  double depth_share) {
    const fq::Transform_<double> E =
        static_cast<const fq::Transform_<float>&>(s.base.cameras.cameras[0]).cast<double>();
    const fq::Transform_<double> wc = static_cast<const fq::Transform_<double>&>(pose) * E;
    EXPECT_LT(angle_deg(wc.R, ref.camera_to_world.R), max_deg);
    EXPECT_LT((wc.t - ref.camera_to_world.t).norm(), depth_share * ref.mean_depth);
}

}  // namespace loc_test
