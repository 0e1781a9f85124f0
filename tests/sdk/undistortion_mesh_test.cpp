// Undistortion meshes of one camera against OpenCV's undistortion maps (cv::initUndistortRectifyMap
// for the polynomial model, cv::omnidir's for the unified model), and the missing-model cases.
#include <wq/undistortion_mesh.h>

#include "sdk/core/logger.h"
#include "tests/sdk/warp_mesh_checks.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;

// Builds undistortion meshes from a list of calibrations and compares each source position they
// hold with the map OpenCV computes from the same intrinsics. kUcm and kPdcm hold the reference
// intrinsics, and calibrations() surrounds them with decoys, so a mesh built from the wrong entry
// disagrees with OpenCV. The two comparison tests run at scale 1.0 and 0.5, hand the resulting
// pinhole to OpenCV as the new camera matrix and leave the per-pixel check to
// expectMeshMatchesMap. The last test asks for a size that no entry has and expects an empty mesh,
// a zeroed model and one warning.
const UnifiedCameraModel kUcm{640, 400, 285.1, 284.7, 318.4, 201.2, 0.9};
// EuRoC's left camera.
const PolynomialDistortionCameraModel kPdcm{752, 480, 458.654, 457.296, 367.215, 248.375,
                                            {-0.28340811, 0.07395907, 0.00019359, 1.76187114e-05, 0}};

cv::Matx33d matrix(double fx, double fy, double u0, double v0) { return {fx, 0, u0, 0, fy, v0, 0, 0, 1}; }

std::vector<Calibration> calibrations() {
    Calibration other;
    // The decoy sizes are exactly half of the requested ones (320x200 for 640x400, 376x240 for
    // 752x480), and this entry comes first in the list. Taking the first entry, or matching by
    // aspect ratio instead of exact size, would therefore fail the tests.
    other.ucm.push_back({320, 200, 100, 100, 160, 100, 0.5});
    other.pdcm.push_back({376, 240, 200, 200, 188, 120, {}});
    Calibration camera;
    camera.ucm = {kUcm, {640, 400, 999, 999, 320, 200, 0.1}};  // only the first of a size counts
    camera.pdcm = {kPdcm};
    return {other, camera};
}

TEST(UndistortionMesh, UnifiedModelMatchesOmnidir) {
    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        const auto [mesh, pinhole] = createImageWarpMeshWithUcm(calibrations(), 640, 400, scale);
        EXPECT_EQ(pinhole.w, 640);
        EXPECT_EQ(pinhole.h, 400);
        // The scale touches only the focals: at 0.5, fx goes from 285.1 to 142.55 while the
        // principal point stays where the camera has it.
        EXPECT_DOUBLE_EQ(pinhole.fx, kUcm.fx * scale);
        EXPECT_DOUBLE_EQ(pinhole.fy, kUcm.fy * scale);
        EXPECT_DOUBLE_EQ(pinhole.u0, kUcm.u0);
        EXPECT_DOUBLE_EQ(pinhole.v0, kUcm.v0);

        cv::Mat mapX, mapY;
        cv::omnidir::initUndistortRectifyMap(matrix(kUcm.fx, kUcm.fy, kUcm.u0, kUcm.v0), cv::Vec4d(0, 0, 0, 0),
                                             cv::Mat(1, 1, CV_64F, cv::Scalar(kUcm.xi)), cv::Matx33d::eye(),
                                             matrix(pinhole.fx, pinhole.fy, pinhole.u0, pinhole.v0),
                                             cv::Size(640, 400), CV_32FC1, mapX, mapY,
                                             cv::omnidir::RECTIFY_PERSPECTIVE);
        // The unified projection does not test the image, so every pixel has a position.
        EXPECT_EQ(expectMeshMatchesMap(mesh, mapX, mapY, 1e-3, true), 640 * 400);
        EXPECT_EQ(mesh.indices().size(), std::size_t(640 * 400));
    }
}

TEST(UndistortionMesh, PolynomialModelMatchesOpenCV) {
    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        const auto [mesh, pinhole] = createImageWarpMeshWithPdcm(calibrations(), 752, 480, scale);
        // This model gives one focal for both axes, the mean of fx and fy: (458.654 + 457.296) / 2
        // = 457.975, or 228.9875 at half scale. The principal point moves to the image centre
        // (376, 240) instead of keeping the camera's 367.215, 248.375.
        const double f = (kPdcm.fx + kPdcm.fy) / 2 * scale;
        EXPECT_DOUBLE_EQ(pinhole.fx, f);
        EXPECT_DOUBLE_EQ(pinhole.fy, f);
        EXPECT_DOUBLE_EQ(pinhole.u0, 376);
        EXPECT_DOUBLE_EQ(pinhole.v0, 240);

        cv::Mat mapX, mapY;
        cv::initUndistortRectifyMap(matrix(kPdcm.fx, kPdcm.fy, kPdcm.u0, kPdcm.v0),
                                    std::vector<double>(kPdcm.distor.begin(), kPdcm.distor.end()),
                                    cv::Matx33d::eye(), matrix(f, f, 376, 240), cv::Size(752, 480), CV_32FC1,
                                    mapX, mapY);
        // Positions outside the source image are dropped: at half the focal the corners of the
        // wider view fall outside it.
        const int compared = expectMeshMatchesMap(mesh, mapX, mapY, 1e-3, true);
        if (scale == 1.0) {
            EXPECT_EQ(compared, 752 * 480);
        } else {
            // Half the focal doubles the view along each axis, so without distortion about a
            // quarter of the pixels (90240 of 360960) would hit the source image. The negative
            // first coefficient pulls outer rays inwards, which brings in more than that.
            EXPECT_GT(compared, 752 * 480 / 4);
            EXPECT_LT(compared, 752 * 480);
        }

        // This form returns the bare focal instead of a pinhole model, but must yield the very
        // same pixels.
        const auto [wrapMesh, focal] = createImageWrapMeshWithPdcm_(calibrations(), 752, 480, scale);
        EXPECT_DOUBLE_EQ(focal, f);
        EXPECT_EQ(wrapMesh.pixels(), mesh.pixels());
    }
}

TEST(UndistortionMesh, MissingModels) {
    log::getLogger()->set_level(spdlog::level::info);
    LogCapture logs(log::getLogger());
    const std::string none = "Cannot create undistor warp because camera calibration is not found.";
    const std::string noSize =
        "Cannot create undistor warp because camera calibration is not found for resolution 1280x800.";
    const struct {
        std::vector<Calibration> calibrations;
        std::string message;
    } cases[] = {{{}, none}, {calibrations(), noSize}};
    for (const auto& c : cases) {
        // Each form is one of the three mesh builders. The log is cleared before each call, so the
        // count of one below belongs to that call alone.
        for (int form = 0; form < 3; ++form) {
            logs.clear();
            if (form == 0) {
                const auto [mesh, model] = createImageWarpMeshWithUcm(c.calibrations, 1280, 800, 1.0);
                EXPECT_EQ(mesh.width(), 0);
                EXPECT_TRUE(mesh.pixels().empty());
                EXPECT_EQ(model.w, 0);
                EXPECT_EQ(model.fx, 0.0);
                EXPECT_EQ(model.u0, 0.0);
            } else if (form == 1) {
                const auto [mesh, model] = createImageWarpMeshWithPdcm(c.calibrations, 1280, 800, 1.0);
                EXPECT_EQ(mesh.width(), 0);
                EXPECT_EQ(model.h, 0);
                EXPECT_EQ(model.fy, 0.0);
            } else {
                const auto [mesh, focal] = createImageWrapMeshWithPdcm_(c.calibrations, 1280, 800, 1.0);
                EXPECT_EQ(mesh.width(), 0);
                EXPECT_EQ(focal, 0.0);
            }
            EXPECT_EQ(logs.count(Level::warn, c.message), 1) << form << ": " << c.message;
        }
    }
}

}  // namespace
}  // namespace wq::test
