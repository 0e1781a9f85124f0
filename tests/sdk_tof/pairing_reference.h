// The colour OpenCV gives each depth pixel of an RGB-D image: the pixel's ray from
// cv::undistortPoints (100 iterations) scaled to its depth, moved into the colour camera and
// projected by cv::projectPoints, then the RGB pixel there; and how many paired pixels agree.
#pragma once

#include <wq/camera_model.h>
#include <wq/tof_camera.h>
#include <wq/transform.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace wq::test {

inline cv::Matx33d cameraMatrix(const PolynomialDistortionCameraModel& m) {
    return cv::Matx33d(m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1);
}
inline cv::Vec<double, 5> distortion(const PolynomialDistortionCameraModel& m) {
    return cv::Vec<double, 5>(m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4]);
}

struct PairingAgreement {
    std::size_t counted = 0;  // pixels projected well inside a colour block
    std::size_t matched = 0;  // of those, paired within 2 levels in every channel
    double share() const { return counted ? double(matched) / double(counted) : 0.0; }
};

// `depth` holds the metres of every pixel of `tofModel`'s image, row by row; `toColour` moves ToF
// camera points into the colour camera; `rgb` is the colour frame, made of 8 × 8 blocks of one
// colour each. Pixels projected within a tenth of a pixel of a block edge may fall either way and
// are not counted, nor are those outside the frame's one-pixel border.
inline PairingAgreement agreementWithOpenCv(const DepthColorImage& paired, const std::vector<float>& depth,
                                            const PolynomialDistortionCameraModel& tofModel,
                                            const PolynomialDistortionCameraModel& colorModel,
                                            const Transform& toColour, const std::uint8_t* rgb, int rgbWidth,
                                            int rgbHeight) {
    std::vector<cv::Point2d> pixels;
    for (int r = 0; r < tofModel.h; ++r)
        for (int c = 0; c < tofModel.w; ++c) pixels.emplace_back(c, r);
    std::vector<cv::Point2d> rays;
    cv::undistortPoints(pixels, rays, cameraMatrix(tofModel), distortion(tofModel), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
    std::vector<cv::Point3d> points(rays.size());
    for (std::size_t k = 0; k < rays.size(); ++k) {
        points[k] = cv::Point3d(rays[k].x * depth[k], rays[k].y * depth[k], depth[k]);
    }
    cv::Matx33d R;
    for (int k = 0; k < 9; ++k) R.val[k] = toColour.rotation[k];
    cv::Vec3d rvec;
    cv::Rodrigues(R, rvec);
    const cv::Vec3d tvec(toColour.translation[0], toColour.translation[1], toColour.translation[2]);
    std::vector<cv::Point2d> projected;
    cv::projectPoints(points, rvec, tvec, cameraMatrix(colorModel), distortion(colorModel), projected);

    PairingAgreement agreement;
    for (std::size_t k = 0; k < projected.size() && k < paired.width * paired.height; ++k) {
        const cv::Point2d& p = projected[k];
        const double fx = p.x - std::floor(p.x), fy = p.y - std::floor(p.y);
        const bool nearEdge = (int(p.x) % 8 == 0 && fx < 0.1) || (int(p.x) % 8 == 7 && fx > 0.9) ||
                              (int(p.y) % 8 == 0 && fy < 0.1) || (int(p.y) % 8 == 7 && fy > 0.9);
        if (!(p.x >= 1 && p.x < rgbWidth - 1 && p.y >= 1 && p.y < rgbHeight - 1) || nearEdge) continue;
        ++agreement.counted;
        const std::uint8_t* expected = rgb + (std::size_t(p.y) * std::size_t(rgbWidth) + std::size_t(p.x)) * 3;
        const std::uint8_t* got = paired.data.get() + 7 * k;
        bool close = true;
        for (int ch = 0; ch < 3; ++ch) close = close && std::abs(int(got[ch]) - int(expected[ch])) <= 2;
        agreement.matched += close;
    }
    return agreement;
}

}  // namespace wq::test
