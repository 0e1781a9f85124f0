// A tiny application built against the installed SLAM and USB discovery libraries.
#include <slam/config/rotation.h>
#include <slam/config/transform.h>
#include <transport/usb/include/usb.h>

#include <cmath>
#include <iostream>

int main() {
    w::PoseT pose;
    pose.R = w::rotz(0.5);
    pose.t = Eigen::Vector3d(1, 2, 3);
    const fq::Transform_<double> back = pose * pose.inverse();
    const double err = (back.R - Eigen::Matrix3d::Identity()).norm() + back.t.norm();
    std::cout << pose;

    const FqSlam::USB_Device empty;
    std::cout << "fqslam-usb-sdk " << FqSlam::USB::version() << "\n";
    const bool usbOk = FqSlam::USB::version() == "1.6.0-1" && empty.vendorId == -1 && !empty.handle;
    return err < 1e-12 && usbOk ? 0 : 1;
}
