// OpenCV's semi-global matcher on the stereo pair of a keyframe: both pinhole cameras rectified
// by cv::stereoRectify, 64 disparities, block 5, depths mapped back to reference pixels (header only).
#pragma once

#include "slam/surface/multiview.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace wq::test {

// Distance along the reference pixel's unit ray, NaN where the matcher gave nothing.
inline std::vector<float> sgbmDepth(const sr::Keyframe& kf, const sr::CameraInImu& c0, const sr::CameraInImu& c1,
                                    int threads = 1) {
    const int w = kf.images[0].width, h = kf.images[0].height;
    const auto m0 = c0.model->data(), m1 = c1.model->data();
    // Entries 2 to 5 of the model data fill the focal and centre places of K; no distortion is
    // handed on, here or to the maps.
    const cv::Matx33d K0(m0[2], 0, m0[4], 0, m0[3], m0[5], 0, 0, 1), K1(m1[2], 0, m1[4], 0, m1[3], m1[5], 0, 0, 1);
    // Camera 1 from camera 0.
    const fq::Transform_<float> T = c1.pose.inverse() * c0.pose;
    cv::Matx33d R;
    // T takes camera 0 points into camera 1, the direction stereoRectify expects of R and t.
    for (int i = 0; i < 9; ++i) R(i / 3, i % 3) = T.R(i / 3, i % 3);
    const cv::Vec3d t(T.t.x(), T.t.y(), T.t.z());
    cv::Mat R1, R2, P1, P2, Q;
    // Alpha 0 scales the rectified views until they hold only valid pixels, so reference pixels
    // near the border can land outside them.
    cv::stereoRectify(K0, cv::noArray(), K1, cv::noArray(), cv::Size(w, h), R, t, R1, R2, P1, P2, Q, 0, 0);
    cv::Mat map0x, map0y, map1x, map1y;
    cv::initUndistortRectifyMap(K0, cv::noArray(), R1, P1, cv::Size(w, h), CV_32FC1, map0x, map0y);
    cv::initUndistortRectifyMap(K1, cv::noArray(), R2, P2, cv::Size(w, h), CV_32FC1, map1x, map1y);
    const cv::Mat img0(h, w, CV_8UC1, const_cast<std::uint8_t*>(kf.images[0].data.get()));
    const cv::Mat img1(h, w, CV_8UC1, const_cast<std::uint8_t*>(kf.images[1].data.get()));
    cv::Mat r0, r1, disparity;
    cv::remap(img0, r0, map0x, map0y, cv::INTER_LINEAR);
    cv::remap(img1, r1, map1x, map1y, cv::INTER_LINEAR);
    // OpenCV's thread count is global to the process, so the previous value is put back after the
    // match.
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    auto sgbm = cv::StereoSGBM::create(0, 64, 5, 8 * 25, 32 * 25);
    sgbm->compute(r0, r1, disparity);
    cv::setNumThreads(saved);
    cv::Mat points;
    cv::Mat disparityF;
    // compute gives fixed point with 4 fractional bits: a raw 168 is 10.5 pixels. Unmatched pixels
    // hold -16, here -1, and fail the test for a positive disparity below.
    disparity.convertTo(disparityF, CV_32F, 1.0 / 16.0);
    cv::reprojectImageTo3D(disparityF, points, Q, true);

    std::vector<float> out(std::size_t(w) * h, std::numeric_limits<float>::quiet_NaN());
    const cv::Matx33d R1m(R1), P1m(P1.colRange(0, 3));
    const cv::Matx33d toRect = P1m * R1m * K0.inv();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3d q = toRect * cv::Vec3d(x, y, 1);
            const int rx = int(std::lround(q[0] / q[2])), ry = int(std::lround(q[1] / q[2]));
            if (rx < 0 || ry < 0 || rx >= w || ry >= h) continue;
            if (!(disparityF.at<float>(ry, rx) > 0)) continue;
            const cv::Vec3f p = points.at<cv::Vec3f>(ry, rx);
            // With missing values handled, reprojectImageTo3D sets Z to 10000 at the smallest
            // disparity; the 1e3 limit drops those points.
            if (!std::isfinite(p[2]) || std::abs(p[2]) > 1e3) continue;
            // Turning back into camera 0 keeps the length, so the result is distance along the
            // ray, not Z: (0.3, 0, 0.4) gives 0.5.
            const cv::Vec3d pc = R1m.t() * cv::Vec3d(p[0], p[1], p[2]);
            out[std::size_t(y) * w + x] = float(cv::norm(pc));
        }
    return out;
}

}  // namespace wq::test
