// A tiny application built against the installed SLAM library.
#include <slam/config/rotation.h>
#include <slam/config/transform.h>

#include <cmath>
#include <iostream>

int main() {
    w::PoseT pose;
    pose.R = w::rotz(0.5);
    pose.t = Eigen::Vector3d(1, 2, 3);
    const fq::Transform_<double> back = pose * pose.inverse();
    const double err = (back.R - Eigen::Matrix3d::Identity()).norm() + back.t.norm();
    std::cout << pose;
    return err < 1e-12 ? 0 : 1;
}
