// OpenCV reference for the map tests: the builder's pinhole cameras (fx = fy = 300, centre
// (320, 240), 640×480) projecting world points through cv::projectPoints.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>

#include <vector>

namespace map_test {

// One posed camera (world ← camera) as OpenCV's world-to-camera rotation vector and translation.
class OpenCvCamera {
public:
    explicit OpenCvCamera(const fq::Transform_<double>& camera_to_world)
        : Rcw_(camera_to_world.R.transpose()), tcw_(-Rcw_ * camera_to_world.t) {
        cv::Mat R;
        cv::eigen2cv(Rcw_, R);
        cv::Rodrigues(R, rvec_);
        cv::eigen2cv(tcw_, tvec_);
    }

    cv::Point2d project(const Eigen::Vector3d& p) const {
        std::vector<cv::Point2d> out;
        cv::projectPoints(std::vector<cv::Point3d>{{p.x(), p.y(), p.z()}}, rvec_, tvec_, K_, cv::noArray(), out);
        return out[0];
    }
    double depth(const Eigen::Vector3d& p) const { return (Rcw_ * p + tcw_).z(); }
    static bool inside(const cv::Point2d& px) { return px.x >= 0 && px.y >= 0 && px.x < 640 && px.y < 480; }

private:
    Eigen::Matrix3d Rcw_;
    Eigen::Vector3d tcw_;
    cv::Mat rvec_, tvec_;
    cv::Matx33d K_{300, 0, 320, 0, 300, 240, 0, 0, 1};
};

}  // namespace map_test
