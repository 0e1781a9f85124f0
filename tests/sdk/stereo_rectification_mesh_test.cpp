// Stereo rectification meshes against OpenCV's rectification maps (cv::initUndistortRectifyMap,
// cv::omnidir), the virtual poses, the focal forms, the inverse maps with depth from disparity,
// the refused calibrations, and the EuRoC pair rectified and tracked with OpenCV.
#include <wq/stereo_rectification_mesh.h>

#include <wq/projection.h>

#include "sdk/core/logger.h"
#include "tests/sdk/warp_mesh_checks.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/log_capture.h"
#include "tests/support/shared_data.h"
#include "tests/support/test_paths.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <random>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;
using Transform_ = details::Transform_<double>;

// EuRoC's two cameras.
const PolynomialDistortionCameraModel kPdcm0{752, 480, 458.654, 457.296, 367.215, 248.375,
                                             {-0.28340811, 0.07395907, 0.00019359, 1.76187114e-05, 0}};
// The values are width, height, fx, fy, u0, v0 and five distortion coefficients; EuRoC supplies
// four of these, so the fifth is zero.
const PolynomialDistortionCameraModel kPdcm1{752, 480, 457.587, 456.134, 379.999, 255.238,
                                             {-0.28368365, 0.07451284, -0.00010473, -3.55590700e-05, 0}};
// The last value is xi. The two unified models differ in everything but their size, so a mesh
// built from the wrong camera's model would not match its reference map.
const UnifiedCameraModel kUcm0{640, 400, 285.1, 284.7, 318.4, 201.2, 0.9};
const UnifiedCameraModel kUcm1{640, 400, 283.9, 283.5, 322.0, 198.7, 0.85};

// Rotations are stored row by row: R(1, 2) goes to rotation[5]. rotation() below reads the same
// layout back, so the two have to change together.
Transform transform(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
    Transform T;
    for (int r = 0; r < 3; ++r) {
        T.translation[r] = t[r];
        for (int c = 0; c < 3; ++c) T.rotation[3 * r + c] = R(r, c);
    }
    return T;
}

Eigen::Matrix3d rotation(const Transform_& T) {
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = T.rotation[3 * r + c];
    return R;
}

// The vector's direction is the axis and its length the angle in radians: (0.02, -0.035, 0.015),
// used for the rig, has length 0.043 and turns by about 2.5 degrees.
Eigen::Matrix3d rotationVector(double x, double y, double z) {
    const Eigen::Vector3d v(x, y, z);
    return Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix();
}

// Copied element by element because Eigen stores columns first by default and cv::Matx rows first;
// a raw memory copy would transpose the matrix, which for a rotation means inverting it.
cv::Matx33d cvMatrix(const Eigen::Matrix3d& R) {
    cv::Matx33d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = R(r, c);
    return m;
}

cv::Matx33d cameraMatrix(double fx, double fy, double u0, double v0) { return {fx, 0, u0, 0, fy, v0, 0, 0, 1}; }

// A rig whose second camera lies exactly on the first camera's x axis, `side` (+1 or −1) baselines
// along it, turned by R_T: the rectified right camera then coincides with the real one.
struct Rig {
    // Each pose takes coordinates of its camera into the common frame, so the inverse of P1 times
    // P0 leads from the first camera to the second.
    Transform P0, P1;
    Eigen::Matrix3d R_T;  // first camera to second camera
    double baseline;
    // For side −1 this is diag(−1, −1, 1), a half turn about the optical axis. It reverses x, so
    // the second camera ends up on the +x side of the turned first one, and its determinant stays
    // +1, so it is still a rotation.
    Eigen::Matrix3d F;  // the flip the geometry expects
};

Rig rig(int side) {
    Rig r;
    r.baseline = 0.11;
    r.R_T = rotationVector(0.02, -0.035, 0.015);
    // The first pose is neither unrotated nor at the origin, so a mesh that ignored the left
    // camera's pose would fail the checks of the virtual poses.
    r.P0 = transform(rotationVector(-1.2, 0.3, 0.1), {0.03, -0.01, 0.004});
    // The second camera's centre C = (side * 0.11, 0, 0) in first-camera coordinates has to map to
    // the second camera's origin: R_T * C + t_T = 0, hence the minus sign.
    const Eigen::Vector3d t_T = -r.R_T * Eigen::Vector3d(side * r.baseline, 0, 0);
    const Transform T = transform(r.R_T, t_T);
    r.P1 = Transform_(r.P0) * T.inverse();
    // The first camera on the +x side of the second (side −1) turns the virtual pair.
    r.F = side > 0 ? Eigen::Matrix3d::Identity() : Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix();
    return r;
}

template <typename Model>
std::vector<Calibration> calibrations(const Rig& r, const Model& m0, const Model& m1) {
    // Just one kind of model is filled in, so a constructor that asks for the other kind finds
    // nothing to use; the refused cases rely on this. The left camera comes first in the returned
    // vector.
    Calibration c0, c1;
    c0.pose = r.P0;
    c1.pose = r.P1;
    // It has to be if constexpr: the discarded branch pushes Model into the vector of the other
    // model type, which must not be compiled.
    if constexpr (std::is_same_v<Model, UnifiedCameraModel>) {
        c0.ucm.push_back(m0);
        c1.ucm.push_back(m1);
    } else {
        c0.pdcm.push_back(m0);
        c1.pdcm.push_back(m1);
    }
    return {c0, c1};
}

// EXPECT_NEAR accepts a difference equal to the tolerance, so a tolerance of 0, as some callers
// pass, asks for exactly equal numbers.
void expectNear(const Transform_& a, const Transform_& b, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation[k], b.translation[k], tolerance) << "t" << k;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.rotation[k], b.rotation[k], tolerance) << "R" << k;
}

// Both virtual poses: the left camera turned by F, the right one the same rotation one baseline
// along its x axis, here exactly at the real second camera.
void expectVirtualPoses(const StereoRectificationMesh& mesh, const Rig& r) {
    // F is applied first and the real rotation second, because F acts on coordinates of the
    // virtual camera.
    const Eigen::Matrix3d left = rotation(r.P0) * r.F;
    const Transform_ expectedLeft = transform(left, Eigen::Map<const Eigen::Vector3d>(r.P0.translation.data()));
    // The step is +baseline along the virtual x axis on both sides. With side −1, F has reversed
    // that axis, so the same step leads to the second camera lying at −0.11 on the real one.
    const Eigen::Vector3d rightOrigin =
        Eigen::Map<const Eigen::Vector3d>(r.P0.translation.data()) + left * Eigen::Vector3d(r.baseline, 0, 0);
    expectNear(mesh.leftVirtualPose(), expectedLeft, 1e-12);
    expectNear(mesh.rightVirtualPose(), transform(left, rightOrigin), 1e-12);
    // Compares with the pose the rig gave the real second camera, so an error in the expectation
    // computed above would show here too.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mesh.rightVirtualPose().translation[k], r.P1.translation[k], 1e-12);
}

TEST(StereoRectificationMesh, PolynomialFormMatchesOpenCV) {
    // Side 1 needs no flip and side −1 needs the half turn, so both branches of the geometry are
    // compared with OpenCV.
    for (const int side : {1, -1}) {
        SCOPED_TRACE(side);
        const Rig r = rig(side);
        const StereoRectificationMesh mesh(calibrations(r, kPdcm0, kPdcm1), false);
        // The polynomial form uses the mean of the four focal lengths: (458.654 + 457.296 +
        // 457.587 + 456.134) / 4 = 457.41775.
        const double f = (kPdcm0.fx + kPdcm0.fy + kPdcm1.fx + kPdcm1.fy) / 4;
        EXPECT_DOUBLE_EQ(mesh.focal(), f);
        EXPECT_NEAR(mesh.baseline(), r.baseline, 1e-15);
        expectVirtualPoses(mesh, r);

        // The rectified principal point is the image centre, 752 / 2 = 376 and 480 / 2 = 240, and
        // not that of either real camera.
        const cv::Matx33d P = cameraMatrix(f, f, 376, 240);
        cv::Mat mapX, mapY;
        // OpenCV wants the rotation from the real camera to the rectified one. F leads the other
        // way but is its own inverse, so it can be passed as it is.
        cv::initUndistortRectifyMap(cameraMatrix(kPdcm0.fx, kPdcm0.fy, kPdcm0.u0, kPdcm0.v0),
                                    std::vector<double>(kPdcm0.distor.begin(), kPdcm0.distor.end()),
                                    cvMatrix(r.F), P, cv::Size(752, 480), CV_32FC1, mapX, mapY);
        EXPECT_GT(expectMeshMatchesMap(mesh.leftWarp(), mapX, mapY, 1e-3, true), 752 * 480 / 2);
        // R_T * F leads from the virtual camera to the real right one, so its transpose is the
        // rotation OpenCV expects. The call overwrites both maps, which is why the left mesh is
        // compared first.
        cv::initUndistortRectifyMap(cameraMatrix(kPdcm1.fx, kPdcm1.fy, kPdcm1.u0, kPdcm1.v0),
                                    std::vector<double>(kPdcm1.distor.begin(), kPdcm1.distor.end()),
                                    cvMatrix((r.R_T * r.F).transpose()), P, cv::Size(752, 480), CV_32FC1, mapX,
                                    mapY);
        EXPECT_GT(expectMeshMatchesMap(mesh.rightWarp(), mapX, mapY, 1e-3, true), 752 * 480 / 2);
        EXPECT_EQ(mesh.leftWarp().indices().size(), std::size_t(752 * 480));
        EXPECT_EQ(mesh.rightWarp().indices().size(), std::size_t(752 * 480));
    }
}

// R leads from the real camera to the rectified one, as in the polynomial test. The models have no
// distortion beyond xi, hence the zero coefficients. mapX and mapY are overwritten on each call,
// so a mesh has to be compared before the next map is made.
void omnidirMap(const UnifiedCameraModel& m, const Eigen::Matrix3d& R, double f, cv::Mat& mapX, cv::Mat& mapY) {
    cv::omnidir::initUndistortRectifyMap(cameraMatrix(m.fx, m.fy, m.u0, m.v0), cv::Vec4d(0, 0, 0, 0),
                                         cv::Mat(1, 1, CV_64F, cv::Scalar(m.xi)), cvMatrix(R),
                                         cameraMatrix(f, f, m.w / 2.0, m.h / 2.0), cv::Size(m.w, m.h), CV_32FC1,
                                         mapX, mapY, cv::omnidir::RECTIFY_PERSPECTIVE);
}

TEST(StereoRectificationMesh, UnifiedFormMatchesOmnidir) {
    for (const int side : {1, -1}) {
        SCOPED_TRACE(side);
        const Rig r = rig(side);
        const StereoRectificationMesh mesh(calibrations(r, kUcm0, kUcm1), true);
        // Near the optical axis the unified model projects x / z with a scale of fx / (1 + xi), so
        // this focal keeps the scale of the image centre: 285.1 / 1.9 = 150.05.
        const double f = kUcm0.fx / (1 + kUcm0.xi);
        EXPECT_DOUBLE_EQ(mesh.focal(), f);
        EXPECT_NEAR(mesh.baseline(), r.baseline, 1e-15);
        expectVirtualPoses(mesh, r);
        cv::Mat mapX, mapY;
        omnidirMap(kUcm0, r.F, f, mapX, mapY);
        EXPECT_EQ(expectMeshMatchesMap(mesh.leftWarp(), mapX, mapY, 1e-3, true), 640 * 400);
        omnidirMap(kUcm1, (r.R_T * r.F).transpose(), f, mapX, mapY);
        EXPECT_EQ(expectMeshMatchesMap(mesh.rightWarp(), mapX, mapY, 1e-3, true), 640 * 400);
    }
}

TEST(StereoRectificationMesh, GivenFocalAndBaseline) {
    const Rig r = rig(1);
    // In the test above the left camera has the smaller focal, 150.05 against 283.9 / 1.85 =
    // 153.46. Here it has the larger one, 400 / 2 = 200, so the two tests together show that the
    // left model decides, not a minimum or a maximum.
    UnifiedCameraModel wide = kUcm0;
    wide.fx = 400;
    wide.xi = 1.0;
    EXPECT_DOUBLE_EQ(StereoRectificationMesh(calibrations(r, wide, kUcm1), true).focal(), 200);

    const StereoRectificationMesh given(calibrations(r, kUcm0, kUcm1), 200.0, 0.08);
    EXPECT_EQ(given.focal(), 200);
    EXPECT_EQ(given.baseline(), 0.08);
    // Depth is focal times baseline over disparity: 200 * 0.08 / 8 = 2.
    EXPECT_DOUBLE_EQ(given.disparityToDepth(8), 2.0);
    // The given baseline places the right virtual camera.
    const Eigen::Vector3d leftOrigin = Eigen::Map<const Eigen::Vector3d>(given.leftVirtualPose().translation.data());
    const Eigen::Vector3d rightOrigin =
        Eigen::Map<const Eigen::Vector3d>(given.rightVirtualPose().translation.data());
    // The rig's real baseline is 0.11, so a distance of 0.08 can only come from the given value.
    // The norm makes the check independent of how the pair is turned.
    EXPECT_NEAR((rightOrigin - leftOrigin).norm(), 0.08, 1e-12);
    cv::Mat mapX, mapY;
    omnidirMap(kUcm0, r.F, 200, mapX, mapY);
    EXPECT_EQ(expectMeshMatchesMap(given.leftWarp(), mapX, mapY, 1e-3, true), 640 * 400);

    // Negative values are computed.
    const StereoRectificationMesh computed(calibrations(r, kUcm0, kUcm1), -1.0, -1.0);
    EXPECT_DOUBLE_EQ(computed.focal(), kUcm0.fx / (1 + kUcm0.xi));
    EXPECT_NEAR(computed.baseline(), r.baseline, 1e-15);
}

TEST(StereoRectificationMesh, CameraModelsOfOneResolution) {
    // Pinhole unified models (xi = 0) with centred principal points: the angle estimate gives fx
    // across and fy down.
    const UnifiedCameraModel pinhole{640, 400, 300, 320, 320, 200, 0};
    const Rig r = rig(1);
    Calibration c0, c1;
    // Each calibration also holds an entry that must be passed over: a 320x200 model on the left
    // and a null pointer on the right. Taking the small model would pull the focal below 310,
    // since its fx and fy are half as large.
    c0.pose = r.P0;
    c1.pose = r.P1;
    c0.camerasModel = {std::make_shared<Ucm>(UnifiedCameraModel{320, 200, 150, 160, 160, 100, 0}),
                       std::make_shared<Ucm>(pinhole)};
    c1.camerasModel = {nullptr, std::make_shared<Ucm>(pinhole)};
    // The std::size_t arguments select the resolution form; the form taking doubles would read the
    // numbers as focal and baseline. Both chosen models have fx 300 and fy 320, which average to
    // 310.
    const StereoRectificationMesh mesh({c0, c1}, std::size_t(640), std::size_t(400));
    EXPECT_NEAR(mesh.focal(), 310, 1e-9);
    EXPECT_NEAR(mesh.baseline(), r.baseline, 1e-15);
    ASSERT_EQ(mesh.leftWarp().width(), 640);
    cv::Mat mapX, mapY;
    omnidirMap(pinhole, r.F, mesh.focal(), mapX, mapY);
    EXPECT_GT(expectMeshMatchesMap(mesh.leftWarp(), mapX, mapY, 1e-3, false), 640 * 400 / 2);
    // rig(1) has no flip, so F is the identity and the transposed R_T alone is the rotation for
    // the right map.
    omnidirMap(pinhole, r.R_T.transpose(), mesh.focal(), mapX, mapY);
    EXPECT_GT(expectMeshMatchesMap(mesh.rightWarp(), mapX, mapY, 1e-3, false), 640 * 400 / 2);
}

TEST(StereoRectificationMesh, GivenVirtualCameras) {
    for (const int side : {1, -1}) {
        SCOPED_TRACE(side);
        const Rig r = rig(side);
        const auto real = calibrations(r, kUcm0, kUcm1);
        const StereoRectificationMesh reference(real, true);
        const double f = reference.focal();
        // The virtual cameras of the unified form give back its meshes.
        Calibration v0, v1;
        // The poses, focal and centre of the reference are fed back in as virtual cameras, so the
        // new meshes must repeat the reference pixel for pixel although they are built by another
        // constructor.
        v0.pose = reference.leftVirtualPose();
        v1.pose = reference.rightVirtualPose();
        v0.pdcm.push_back({640, 400, f, f, 320, 200, {0.3, 0.1, 0, 0, 0}});  // distortion not used
        v1.pdcm.push_back({640, 400, f, f, 320, 200, {}});
        const StereoRectificationMesh mesh(real, {v0, v1});
        EXPECT_DOUBLE_EQ(mesh.focal(), f);
        EXPECT_NEAR(mesh.baseline(), r.baseline, 1e-15);
        expectNear(mesh.leftVirtualPose(), v0.pose, 0);
        expectNear(mesh.rightVirtualPose(), v1.pose, 0);
        for (const auto* pair : {&reference.leftWarp(), &reference.rightWarp()}) {
            // Both candidates are compared by address, so the left reference mesh is paired with
            // the left result and the right with the right.
            const ImageWarpMesh& got = pair == &reference.leftWarp() ? mesh.leftWarp() : mesh.rightWarp();
            ASSERT_EQ(got.pixels().size(), pair->pixels().size());
            for (std::size_t k = 0; k < got.pixels().size(); ++k) {
                // ASSERT stops at the first bad pixel; EXPECT could print a failure for each of
                // the 256000 pixels.
                ASSERT_NEAR(got.pixels()[k][0], pair->pixels()[k][0], 1e-3) << k;
                ASSERT_NEAR(got.pixels()[k][1], pair->pixels()[k][1], 1e-3) << k;
            }
            EXPECT_EQ(got.indices().size(), got.pixels().size());
        }
    }
    // Each mesh takes its own virtual model's size and values; the focal mixes the left fx with
    // the right fy.
    const Rig r = rig(1);
    Calibration v0, v1;
    v0.pdcm.push_back({320, 200, 200, 210, 150, 100, {}});
    v1.pdcm.push_back({160, 100, 220, 230, 80, 50, {}});
    const StereoRectificationMesh mesh(calibrations(r, kUcm0, kUcm1), {v0, v1});
    // The left fx of 200 and the right fy of 230 average to 215.
    EXPECT_DOUBLE_EQ(mesh.focal(), 215);
    EXPECT_EQ(mesh.leftWarp().width(), 320);
    EXPECT_EQ(mesh.rightWarp().width(), 160);
    EXPECT_EQ(mesh.rightWarp().height(), 100);
    // Right virtual camera at the real right one: its centre pixel (80, 50) sees the optical axis.
    v1.pose = r.P1;
    // The virtual and the real right camera now share a pose, so no rotation lies between them.
    // The ray through the virtual principal point is the real optical axis, which the unified
    // model projects to its own principal point (322.0, 198.7).
    const StereoRectificationMesh atRight(calibrations(r, kUcm0, kUcm1), {v0, v1});
    EXPECT_NEAR(atRight.rightWarp().pixel(80, 50)[0], kUcm1.u0, 1e-3);
    EXPECT_NEAR(atRight.rightWarp().pixel(80, 50)[1], kUcm1.v0, 1e-3);
}

// A model that has a size but can neither project nor trace rays.
class BlindModel : public CameraModel {
public:
    // The size equals the 64x48 that the test case asks for, so the model is selected by
    // resolution and the refusal comes later, at the focal estimate.
    int width() const override { return 64; }
    int height() const override { return 48; }
};

TEST(StereoRectificationMesh, RefusedCalibrations) {
    // The logger is shared by the whole process, so the level raised here is put back to info at
    // the end of the test.
    log::getLogger()->set_level(spdlog::level::trace);
    LogCapture logs(log::getLogger());
    const Rig r = rig(1);
    const auto ucm = calibrations(r, kUcm0, kUcm1);
    const auto pdcm = calibrations(r, kPdcm0, kPdcm1);
    // Only the first calibration has a unified model and only the second a polynomial one, so
    // whichever kind a form needs, it finds one camera where it needs two.
    std::vector<Calibration> mixed = {ucm[0], pdcm[1]};
    std::vector<Calibration> models(2);
    // These models are 640x400 while the test case asks for 1280x800, so the selection by
    // resolution finds none.
    for (auto& c : models) c.camerasModel.push_back(std::make_shared<Ucm>(kUcm0));
    std::vector<Calibration> blind(2);
    for (auto& c : blind) c.camerasModel.push_back(std::make_shared<BlindModel>());
    // narrow and wide are copies, so ucm stays usable for the other cases. A width of 0 and one of
    // 70000 lie on either side of the accepted range 1..65535.
    auto narrow = ucm;
    narrow[1].ucm[0].w = 0;
    auto wide = ucm;
    wide[0].ucm[0].w = 70000;
    Calibration noPdcm;
    Calibration withPdcm;
    withPdcm.pdcm.push_back({64, 48, 50, 50, 32, 24, {}});

    const std::string noUcm = "Cannot find UCM calibration to initialize mesh.";
    const std::string noPdcmText = "Cannot find PDCM calibration to initialize mesh.";
    using Make = std::function<StereoRectificationMesh()>;
    const struct {
        const char* name;
        // A callable puts the construction off until the loop has cleared the log, so the captured
        // lines belong to that case alone. The lambdas capture by reference and must not outlive
        // the locals above.
        Make make;
        // The complete list of error lines, in order. An empty list means the calibrations are
        // refused without an error line. The case without a focal estimate expects fx and fy
        // twice, once per camera, and then the summary: 2 * 2 + 1 = 5.
        std::vector<std::string> errors;
    } cases[] = {
        {"one calibration", [&] { return StereoRectificationMesh({ucm[0]}, true); }, {}},
        {"one UCM", [&] { return StereoRectificationMesh(mixed, true); }, {noUcm}},
        {"one PDCM", [&] { return StereoRectificationMesh(mixed, false); }, {noPdcmText}},
        {"focal form, one UCM", [&] { return StereoRectificationMesh(mixed, 200.0, 0.08); }, {noUcm}},
        {"resolution", [&] { return StereoRectificationMesh(models, std::size_t(1280), std::size_t(800)); },
         {"Stereo rectification: cannot found at least 2 camera calibration for 1280x800 resolution."}},
        {"no focal estimate", [&] { return StereoRectificationMesh(blind, std::size_t(64), std::size_t(48)); },
         {"Cannot estimate fx focal for initialization of stereo rectification (64x48).",
          "Cannot estimate fy focal for initialization of stereo rectification (64x48).",
          "Cannot estimate fx focal for initialization of stereo rectification (64x48).",
          "Cannot estimate fy focal for initialization of stereo rectification (64x48).",
          "Cannot estimate focal for stereo rectification (64x48)."}},
        {"virtual without PDCM", [&] { return StereoRectificationMesh(ucm, {withPdcm, noPdcm}); }, {noPdcmText}},
        {"real without UCM", [&] { return StereoRectificationMesh(mixed, {withPdcm, withPdcm}); }, {noUcm}},
        {"one virtual", [&] { return StereoRectificationMesh(ucm, {withPdcm}); }, {}},
        {"empty mesh size", [&] { return StereoRectificationMesh(narrow, true); },
         {"Stereo rectification: mesh size 0x400 is out of range 1..65535."}},
        {"mesh size too large", [&] { return StereoRectificationMesh(wide, true); },
         {"Stereo rectification: mesh size 70000x400 is out of range 1..65535."}},
    };
    // The array deleter is needed because a shared_ptr to a single const uint8_t would otherwise
    // release the array with plain delete.
    const GrayScaleImage image{640, 400, std::shared_ptr<const std::uint8_t>(new std::uint8_t[640 * 400]{},
                                                                            std::default_delete<std::uint8_t[]>())};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        // A refused calibration does not throw: the object comes back with empty meshes and
        // identity poses, and rectify on it returns images without data.
        const StereoRectificationMesh mesh = c.make();
        EXPECT_EQ(mesh.leftWarp().width(), 0);
        EXPECT_TRUE(mesh.leftWarp().pixels().empty());
        EXPECT_TRUE(mesh.rightWarp().pixels().empty());
        expectNear(mesh.leftVirtualPose(), Transform_::Identity(), 0);
        expectNear(mesh.rightVirtualPose(), Transform_::Identity(), 0);
        const auto [left, right] = mesh.rectify(image, image);
        EXPECT_EQ(left.data, nullptr);
        EXPECT_EQ(right.data, nullptr);
        std::vector<std::string> errors;
        // Lines of other levels are left out, so added debug or info output does not disturb the
        // comparison.
        for (const auto& line : logs.lines())
            if (line.level == Level::err) errors.push_back(line.text);
        EXPECT_EQ(errors, c.errors);
    }

    logs.clear();
    // Both inputs must log the missing unified model, which makes the count 2. For a single
    // calibration this differs from the constructor, which refuses it without an error line.
    for (const auto& calibrations : {mixed, std::vector<Calibration>{ucm[0]}}) {
        const auto [left, right] = StereoRectificationMesh::initInverse(calibrations);
        EXPECT_TRUE(left.pixels().empty());
        EXPECT_TRUE(right.pixels().empty());
    }
    EXPECT_EQ(logs.count(Level::err, noUcm), 2);
    log::getLogger()->set_level(spdlog::level::info);
}

// Bilinear sample of a position map; none unless the four neighbours hold positions.
std::optional<std::array<double, 2>> samplePositions(const ImageWarpMesh& mesh, double x, double y) {
    // floor and not a plain cast: x = −0.3 has to become −1 and be rejected, while a cast would
    // turn it into 0 and read a valid column.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // The right and lower neighbours are read too, so in a map 640 wide the last usable x0 is 638.
    if (x0 < 0 || y0 < 0 || x0 + 1 >= mesh.width() || y0 + 1 >= mesh.height()) return std::nullopt;
    const double dx = x - x0, dy = y - y0;
    std::array<double, 2> out{0, 0};
    const std::array<std::array<int, 2>, 4> corners{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    for (const auto& [cx, cy] : corners) {
        const auto p = mesh.pixel(x0 + cx, y0 + cy);
        // (−1, −1) marks a pixel without a position. Blending it with real neighbours would give a
        // plausible but wrong point, so one such corner rejects the sample.
        if (p[0] == -1.f && p[1] == -1.f) return std::nullopt;
        // With x = 10.25 the left column weighs 0.75 and the right one 0.25; the four products add
        // up to 1.
        const double w = (cx ? dx : 1 - dx) * (cy ? dy : 1 - dy);
        out[0] += w * p[0];
        out[1] += w * p[1];
    }
    return out;
}

TEST(StereoRectificationMesh, InverseMapsAndDepth) {
    for (const int side : {1, -1}) {
        SCOPED_TRACE(side);
        const Rig r = rig(side);
        const auto cals = calibrations(r, kUcm0, kUcm1);
        const auto [left, right] = StereoRectificationMesh::initInverse(cals);
        ASSERT_EQ(left.width(), 640);
        ASSERT_EQ(right.height(), 400);
        // An inverse map holds positions only, with no indices, so it is sampled through pixel().
        EXPECT_TRUE(left.indices().empty());
        // The forward meshes are built from the same calibrations because they supply the focal
        // and the disparity-to-depth conversion the inverse maps are checked against.
        const StereoRectificationMesh forward(cals, true);
        const double f = forward.focal();

        // Points of the left virtual camera within 30° of its axis, 0.4 to 4 baselines·10 away.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> angle(0, 30 * M_PI / 180), turn(-M_PI, M_PI), depth(0.4, 4);
        // Left virtual camera to right camera: T·F.
        const Transform_ TF = Transform_(r.P1.inverse()) * r.P0 * transform(r.F, Eigen::Vector3d::Zero());
        int checked = 0;
        for (int n = 0; n < 300; ++n) {
            const double a = angle(rng), phi = turn(rng), z = depth(rng);
            // z is the depth along the axis, not the distance. At z = 2 and a = 30 degrees the
            // point lies 2 * tan(30°) = 1.15 off the axis, in the direction phi.
            const std::array<double, 3> X{z * std::tan(a) * std::cos(phi), z * std::tan(a) * std::sin(phi), z};
            const Eigen::Vector3d inLeft = r.F * Eigen::Vector3d(X[0], X[1], X[2]);
            std::array<double, 2> pl{}, pr{};
            // Both points are first projected through the real lens models; the inverse maps then
            // have to carry these raw pixels to rectified positions.
            ASSERT_TRUE(project(kUcm0, std::array<double, 3>{inLeft[0], inLeft[1], inLeft[2]}, pl));
            ASSERT_TRUE(project(kUcm1, TF * X, pr));
            const auto ql = samplePositions(left, pl[0], pl[1]);
            const auto qr = samplePositions(right, pr[0], pr[1]);
            // Points that fall outside a map or beside an unset pixel are skipped. The count after
            // the loop keeps the test from passing when too many are lost.
            if (!ql || !qr) continue;
            ++checked;
            // The left map is the virtual camera's own projection.
            EXPECT_NEAR((*ql)[0], f * X[0] / z + 320, 0.05) << n;
            EXPECT_NEAR((*ql)[1], f * X[1] / z + 200, 0.05) << n;
            EXPECT_NEAR((*ql)[1], (*qr)[1], 0.05) << n;
            // Focal times baseline is 150.05 * 0.11 = 16.5, so z = 4 gives a disparity of 4.1 px.
            // Half a percent of depth then allows about 0.02 px, a tighter limit than the 0.05 px
            // on the positions.
            EXPECT_NEAR(forward.disparityToDepth((*ql)[0] - (*qr)[0]), z, 0.005 * z) << n;
        }
        EXPECT_GT(checked, 250);
    }
}

// ---- The EuRoC pair -------------------------------------------------------------------------

Calibration eurocCalibration(const std::filesystem::path& sensorYaml) {
    cv::FileStorage fs(sensorYaml.string(), cv::FileStorage::READ);
    // EXPECT and not ASSERT, since ASSERT can be used only in functions returning void. On bad
    // input the function returns a calibration without a model, and the test stops at its check of
    // pdcm.size().
    EXPECT_TRUE(fs.isOpened()) << sensorYaml;
    std::vector<double> T, intrinsics, distortion;
    std::vector<int> resolution;
    fs["T_BS"]["data"] >> T;
    fs["intrinsics"] >> intrinsics;
    fs["distortion_coefficients"] >> distortion;
    fs["resolution"] >> resolution;
    EXPECT_EQ(T.size(), 16u);
    EXPECT_EQ(intrinsics.size(), 4u);
    EXPECT_EQ(distortion.size(), 4u);
    EXPECT_EQ(resolution.size(), 2u);
    Calibration c;
    if (T.size() != 16 || intrinsics.size() != 4 || distortion.size() != 4 || resolution.size() != 2) return c;
    for (int row = 0; row < 3; ++row) {
        // The 4x4 matrix is stored row by row, so the translation sits at elements 3, 7 and 11.
        c.pose.translation[row] = T[4 * row + 3];
        for (int col = 0; col < 3; ++col) c.pose.rotation[3 * row + col] = T[4 * row + col];
    }
    c.pdcm.push_back({resolution[0], resolution[1], intrinsics[0], intrinsics[1], intrinsics[2], intrinsics[3],
                      {distortion[0], distortion[1], distortion[2], distortion[3], 0}});
    return c;
}

// Expects a continuous 8-bit single-channel matrix, because it copies total() bytes in one block.
// The image owns its copy: the returned pointer shares ownership of the whole array while pointing
// at its first byte.
GrayScaleImage grayImage(const cv::Mat& m) {
    auto bytes = std::make_shared_for_overwrite<std::uint8_t[]>(m.total());
    std::memcpy(bytes.get(), m.data, m.total());
    return {std::size_t(m.cols), std::size_t(m.rows), std::shared_ptr<const std::uint8_t>(bytes, bytes.get())};
}

// A cv::Mat built on foreign memory does not keep it alive, so the clone is what lets the result
// outlast the image. The const_cast serves the constructor alone; nothing writes through it.
cv::Mat mat(const GrayScaleImage& image) {
    return cv::Mat(int(image.height), int(image.width), CV_8UC1, const_cast<std::uint8_t*>(image.data.get())).clone();
}

// Pixels whose source lies inside the image, eroded by 15 px.
cv::Mat sourceMask(const cv::Mat& mapX, const cv::Mat& mapY, cv::Size source) {
    cv::Mat mask(mapX.size(), CV_8UC1);
    for (int i = 0; i < mask.rows; ++i)
        for (int j = 0; j < mask.cols; ++j) {
            const float x = mapX.at<float>(i, j), y = mapY.at<float>(i, j);
            // The limit is width − 1 and height − 1 because bilinear interpolation also reads the
            // next column and row.
            mask.at<std::uint8_t>(i, j) = (x >= 0 && y >= 0 && x < source.width - 1 && y < source.height - 1) ? 255 : 0;
        }
    // A 31 px square reaches 15 px to each side, more than the 10 px radius of the 21 px tracking
    // window, so the window stays off the edge of the valid area.
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
    return mask;
}

cv::Mat meshMask(const ImageWarpMesh& mesh) {
    cv::Mat mask(mesh.height(), mesh.width(), CV_8UC1);
    // Entry k belongs to row k / width and column k % width: at width 752, k = 1500 is row 1,
    // column 748. The matrix starts uninitialised, so there must be one entry per pixel. A
    // negative first index marks a pixel without a source.
    for (int k = 0; k < int(mesh.indices().size()); ++k)
        mask.at<std::uint8_t>(k / mesh.width(), k % mesh.width()) = mesh.indices()[k][0] >= 0 ? 255 : 0;
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
    return mask;
}

// Row differences of corners tracked from the left rectified image into the right one, kept when
// the forward-backward error is below 0.1 px.
void trackRows(const cv::Mat& left, const cv::Mat& right, const cv::Mat& mask, std::vector<double>& rows) {
    std::vector<cv::Point2f> corners;
    // The mask limits the corners in the left image; the tracked end points are tested against the
    // same mask further down, so it has to be valid for both views.
    cv::goodFeaturesToTrack(left, corners, 400, 0.01, 8, mask);
    if (corners.empty()) return;
    // Refined below one pixel, as the differences measured here are judged at 0.25 and 0.5 px.
    cv::cornerSubPix(left, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    std::vector<cv::Point2f> tracked, back;
    std::vector<std::uint8_t> ok, okBack;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(left, right, corners, tracked, ok, error, cv::Size(21, 21), 3);
    // Tracking back from the found points must return to the starting corner; a false match seldom
    // does, so it is dropped before it can spoil the statistics.
    cv::calcOpticalFlowPyrLK(right, left, tracked, back, okBack, error, cv::Size(21, 21), 3);
    for (std::size_t k = 0; k < corners.size(); ++k) {
        if (!ok[k] || !okBack[k] || cv::norm(back[k] - corners[k]) >= 0.1) continue;
        const cv::Point p(cvRound(tracked[k].x), cvRound(tracked[k].y));
        // The bounds are tested before the mask is read, since a tracked point can leave the image
        // and at() would then read outside the matrix.
        if (p.x < 0 || p.y < 0 || p.x >= mask.cols || p.y >= mask.rows || mask.at<std::uint8_t>(p) == 0) continue;
        // Appended and never cleared, so one vector collects the tracks of all the frames.
        rows.push_back(std::abs(tracked[k].y - corners[k].y));
    }
}

struct RowStats {
    std::size_t count;
    double median;
    // A fraction from 0 to 1, not a percentage.
    double within05;
};

RowStats stats(std::vector<double> rows) {
    // Without tracks the median is set so high and the fraction so low that the accuracy limits
    // fail, and neither the division by zero nor the read of a missing element can happen.
    if (rows.empty()) return {0, 1e9, 0};
    std::sort(rows.begin(), rows.end());
    const double within = double(std::count_if(rows.begin(), rows.end(), [](double d) { return d <= 0.5; }));
    // For an even count this takes the upper of the two middle values: with 4 tracks, the third.
    return {rows.size(), rows[rows.size() / 2], within / double(rows.size())};
}

TEST(StereoRectificationMesh, EurocPairRowsAgree) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const std::vector<Calibration> cals = {eurocCalibration(mav0 / "cam0" / "sensor.yaml"),
                                           eurocCalibration(mav0 / "cam1" / "sensor.yaml")};
    ASSERT_EQ(cals[0].pdcm.size(), 1u);
    ASSERT_EQ(cals[1].pdcm.size(), 1u);
    const auto& m0 = cals[0].pdcm[0];
    const auto& m1 = cals[1].pdcm[0];
    const cv::Size size(m0.w, m0.h);
    const StereoRectificationMesh mesh(cals, false);
    ASSERT_EQ(mesh.leftWarp().width(), m0.w);

    // No flip: the left camera lies on the −x side of the right one.
    expectNear(mesh.leftVirtualPose(), cals[0].pose, 0);
    EXPECT_DOUBLE_EQ(mesh.focal(), (m0.fx + m0.fy + m1.fx + m1.fy) / 4);

    // Leads from left to right camera coordinates, which is the direction cv::stereoRectify
    // expects for its rotation and translation.
    const Transform_ T = Transform_(cals[1].pose.inverse()) * cals[0].pose;
    const Eigen::Matrix3d R_T = rotation(T);
    const cv::Matx33d K0 = cameraMatrix(m0.fx, m0.fy, m0.u0, m0.v0), K1 = cameraMatrix(m1.fx, m1.fy, m1.u0, m1.v0);
    const std::vector<double> D0(m0.distor.begin(), m0.distor.end()), D1(m1.distor.begin(), m1.distor.end());
    cv::Mat R1, R2, Pr1, Pr2, Q;
    cv::stereoRectify(K0, D0, K1, D1, size, cvMatrix(R_T), cv::Vec3d(T.translation[0], T.translation[1],
                                                                    T.translation[2]),
                      R1, R2, Pr1, Pr2, Q, cv::CALIB_ZERO_DISPARITY, 0);
    // Element (0, 3) of OpenCV's second projection matrix is the focal times the signed x offset,
    // so dividing by the focal leaves the offset, and abs turns it into a length.
    EXPECT_NEAR(mesh.baseline(), std::abs(Pr2.at<double>(0, 3) / Pr2.at<double>(0, 0)), 1e-9);

    // With the real extrinsic the left mesh is still OpenCV's map without rotation, the right one
    // close to the rotation-only map: the right virtual camera sits on the left camera's x axis,
    // about a millimetre from the real one.
    const double f = mesh.focal();
    const cv::Matx33d P = cameraMatrix(f, f, m0.w / 2.0, m0.h / 2.0);
    cv::Mat mapX, mapY;
    cv::initUndistortRectifyMap(K0, D0, cv::Matx33d::eye(), P, size, CV_32FC1, mapX, mapY);
    expectMeshMatchesMap(mesh.leftWarp(), mapX, mapY, 1e-3, true);
    cv::initUndistortRectifyMap(K1, D1, cvMatrix(R_T.transpose()), P, size, CV_32FC1, mapX, mapY);
    expectMeshMatchesMap(mesh.rightWarp(), mapX, mapY, 0.25, false);

    // OpenCV's own rectification and one without the relative rotation, for comparison.
    cv::Mat cvMap[4];
    cv::initUndistortRectifyMap(K0, D0, R1, Pr1, size, CV_32FC1, cvMap[0], cvMap[1]);
    cv::initUndistortRectifyMap(K1, D1, R2, Pr2, size, CV_32FC1, cvMap[2], cvMap[3]);
    cv::Mat cvMask;
    // A track must lie in the valid area of both rectified images, and trackRows takes a single
    // mask, so the two are intersected.
    cv::bitwise_and(sourceMask(cvMap[0], cvMap[1], size), sourceMask(cvMap[2], cvMap[3], size), cvMask);
    auto unrotated = cals;
    // The control case: the right camera keeps its position but is given the left one's rotation,
    // so the meshes leave the real rotation between the cameras uncorrected and the rows should
    // disagree.
    unrotated[1].pose.rotation = cals[0].pose.rotation;
    const StereoRectificationMesh noRotation(unrotated, false);
    cv::Mat meshMaskBoth, noRotationMask;
    cv::bitwise_and(meshMask(mesh.leftWarp()), meshMask(mesh.rightWarp()), meshMaskBoth);
    cv::bitwise_and(meshMask(noRotation.leftWarp()), meshMask(noRotation.rightWarp()), noRotationMask);

    const auto pairs = euroc_pairs(mav0);
    ASSERT_GE(pairs.size(), 10u);
    std::vector<double> meshRows, cvRows, noRotationRows;
    // Every tenth pair is used, and the size check above makes sure that at least the first one
    // is.
    for (std::size_t n = 0; n < pairs.size(); n += 10) {
        const cv::Mat l = cv::imread(pairs[n].first.string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat r = cv::imread(pairs[n].second.string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(l.empty());
        ASSERT_FALSE(r.empty());
        const auto [ml, mr] = mesh.rectify(grayImage(l), grayImage(r));
        ASSERT_NE(ml.data, nullptr);
        trackRows(mat(ml), mat(mr), meshMaskBoth, meshRows);
        cv::Mat cl, cr;
        cv::remap(l, cl, cvMap[0], cvMap[1], cv::INTER_LINEAR);
        cv::remap(r, cr, cvMap[2], cvMap[3], cv::INTER_LINEAR);
        trackRows(cl, cr, cvMask, cvRows);
        const auto [nl, nr] = noRotation.rectify(grayImage(l), grayImage(r));
        trackRows(mat(nl), mat(nr), noRotationMask, noRotationRows);
    }
    const RowStats ours = stats(meshRows), opencv = stats(cvRows), without = stats(noRotationRows);
    std::cout << "EuRoC rows: mesh " << ours.count << " tracks, median " << ours.median << " px, "
              << ours.within05 * 100 << " % within 0.5 px; OpenCV " << opencv.count << " tracks, median "
              << opencv.median << " px, " << opencv.within05 * 100 << " %; without rotation " << without.count
              << " tracks, median " << without.median << " px\n";
    EXPECT_GT(ours.count, 100u);
    EXPECT_LE(ours.median, 0.25);
    EXPECT_GE(ours.within05, 0.85);
    // OpenCV's own rectification has to meet the same limits as the mesh. If both fail, the images
    // or the tracking are the likelier cause than the mesh.
    EXPECT_GT(opencv.count, 100u);
    EXPECT_LE(opencv.median, 0.25);
    EXPECT_GE(opencv.within05, 0.85);
    // This count matters for the next check: with no tracks at all the median would be 1e9 and
    // would pass the lower limit of 3 px.
    EXPECT_GT(without.count, 20u);
    EXPECT_GT(without.median, 3.0);
}

}  // namespace
}  // namespace wq::test
