// Scenes of the EuRoC excerpt for the recalibration tests, made with OpenCV alone: stereo matches
// (corners in cam0, pyramidal Lucas-Kanade into cam1, forward-backward check below 0.5 px) and
// Kannala-Brandt models fitted with cv::fisheye::calibrate to each camera's radial-tangential one.
#pragma once

#include "opencv_rig.h"
#include "slam/cameras/legacy_ucm.h"

#include <Eigen/Core>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <filesystem>
#include <random>
#include <span>
#include <vector>

namespace wq::test {

// The same matches held twice, as Eigen doubles and as OpenCV floats. Index i names one match in
// all four vectors, so filtering one vector alone would break the pairing.
struct EurocMatches {
    std::vector<Eigen::Vector2d> p0, p1;
    std::vector<cv::Point2f> cv0, cv1;
};

// Pools the matches of three stereo pairs without noting which pair each came from, so they suit
// quantities that hold for the rig, not for a single frame.
inline EurocMatches euroc_matches(const std::filesystem::path& mav0) {
    const auto pairs = wq::test::euroc_pairs(mav0);
    EurocMatches m;
    // With 9 pairs these are 0, 4 and 8; with two they are 0, 1 and 1, so the second pair's
    // matches count twice.
    for (const std::size_t k : {std::size_t(0), pairs.size() / 2, pairs.size() - 1}) {
        const cv::Mat a = cv::imread(pairs.at(k).first.string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat b = cv::imread(pairs.at(k).second.string(), cv::IMREAD_GRAYSCALE);
        std::vector<cv::Point2f> corners, forward, backward;
        cv::goodFeaturesToTrack(a, corners, 600, 0.01, 8);
        std::vector<uchar> ok_f, ok_b;
        std::vector<float> err;
        cv::calcOpticalFlowPyrLK(a, b, corners, forward, ok_f, err, cv::Size(21, 21), 3);
        cv::calcOpticalFlowPyrLK(b, a, forward, backward, ok_b, err, cv::Size(21, 21), 3);
        for (std::size_t i = 0; i < corners.size(); ++i) {
            // The status flags come before the distance, because a point lost in either pass has
            // no meaningful position to compare.
            if (!ok_f[i] || !ok_b[i] || cv::norm(corners[i] - backward[i]) >= 0.5) continue;
            const cv::Point2f q = forward[i];
            // Tracking can report a position beyond the border of the second image.
            if (q.x < 0 || q.y < 0 || q.x >= b.cols || q.y >= b.rows) continue;
            m.cv0.push_back(corners[i]);
            m.cv1.push_back(q);
            m.p0.emplace_back(corners[i].x, corners[i].y);
            m.p1.emplace_back(q.x, q.y);
        }
    }
    return m;
}

struct KbFit {
    UCM ucm;
    double rms = 0.0;
};

// Grids of 12 x 9 points on planes at 0.5-1.5 m, tilted up to 0.6 rad, filling the image.
inline KbFit fit_kannala_brandt(const wq::test::EurocCamera& camera) {
    const cv::Mat K = wq::test::camera_matrix(camera), D = wq::test::distortion(camera);
    const cv::Size size(int(camera.values[0]), int(camera.values[1]));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> tilt(-0.6, 0.6), shift(-0.4, 0.4), depth(0.5, 1.5);
    std::vector<std::vector<cv::Point3d>> objects;
    std::vector<std::vector<cv::Point2d>> images;
    // Random poses are drawn until 20 grids fit. The cap on tries ends the loop when few do, and
    // the calibration then gets fewer views.
    for (int tries = 0; objects.size() < 20 && tries < 2000; ++tries) {
        std::vector<cv::Point3d> grid;
        // Centred on the origin (x from -0.385 to 0.385 m, y from -0.28 to 0.28 m), so the grid
        // tilts about its middle and tvec places that middle.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) grid.emplace_back(0.07 * (x - 5.5), 0.07 * (y - 4), 0.0);
        const cv::Vec3d rvec(tilt(rng), tilt(rng), 0.0), tvec(shift(rng), shift(rng), depth(rng));
        std::vector<cv::Point2d> pixels;
        cv::projectPoints(grid, rvec, tvec, K, D, pixels);
        bool inside = true;
        for (const auto& p : pixels) inside = inside && p.x > 2 && p.y > 2 && p.x < size.width - 2 && p.y < size.height - 2;
        // One point outside the 2 px margin drops the whole grid, which keeps objects[i] and
        // images[i] the same length.
        if (!inside) continue;
        objects.push_back(grid);
        images.push_back(pixels);
    }
    // The fit starts from the radial-tangential camera matrix with zero distortion; the clone
    // keeps calibrate from writing into K.
    cv::Mat Kf = K.clone(), Df = cv::Mat::zeros(4, 1, CV_64F);
    std::vector<cv::Mat> rvecs, tvecs;
    // The target pixels are noise-free projections, so rms tells how closely the fisheye model can
    // imitate the radial-tangential one, in pixels.
    const double rms = cv::fisheye::calibrate(objects, images, size, Kf, Df, rvecs, tvecs,
                                              cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW |
                                                  cv::fisheye::CALIB_USE_INTRINSIC_GUESS,
                                              cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
    const std::vector<double> values{double(size.width), double(size.height), Kf.at<double>(0, 0), Kf.at<double>(1, 1),
                                     Kf.at<double>(0, 2), Kf.at<double>(1, 2), Df.at<double>(0), Df.at<double>(1),
                                     Df.at<double>(2), Df.at<double>(3)};
    using Type = fq::CameraModel_<double>::Type;
    auto md = fq::CameraModel_<double>::create(Type::KBCM, std::span<const double>(values));
    const std::vector<float> vf(values.begin(), values.end());
    // The float model's Type is a separate enumeration, so the cast relies on both numbering KBCM
    // alike.
    auto mf = fq::CameraModel_<float>::create(static_cast<fq::CameraModel_<float>::Type>(Type::KBCM),
                                              std::span<const float>(vf));
    return {UCM(md, mf, Type::KBCM), rms};
}

}  // namespace wq::test
