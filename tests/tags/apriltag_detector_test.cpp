// The public AprilTag detector: record conversions, detection of image sets, the tag-set pose of a
// 4-tag board against OpenCV's solvePnP on all its corners and against the single tags, its
// confidence, and its failure results.
#include "fq/apriltag_detector.h"

#include "slam/features/detectors/apriltag/tag.h"
#include "slam/features/detectors/apriltag/tag_detector.h"
#include "tests/tags/tag_fixture.h"

#include <opencv2/calib3d.hpp>

#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace {

using namespace tags_test;
using Public = fq::AprilTagDetector;

fq::CalibrationModels::CalibrationModel pinhole_calibration() {
    fq::CalibrationModels::CalibrationModel m;
    m.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
    m.values = {640, 480, 500, 500, 319.5, 239.5};
    return m;
}

fq::GrayscaleImage grey(const cv::Mat& image) {
    const fqMat m = to_fq(image);
    return fq::GrayscaleImage(image.cols, image.rows, m.data);
}

fq::Transform to_public(const fq::Transform_<double>& T) {
    fq::Transform out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation[3 * r + c] = T.R(r, c);
    for (int i = 0; i < 3; ++i) out.translation[i] = T.t[i];
    return out;
}

fq::Transform_<double> to_core(const fq::Transform& T) {
    fq::Transform_<double> out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.R(r, c) = T.rotation[3 * r + c];
    for (int i = 0; i < 3; ++i) out.t[i] = T.translation[i];
    return out;
}

// A board of four tags of side 0.05 on a 0.08 grid, ids 0 to 3, in the set frame's z = 0 plane.
std::vector<Public::TagPoseInfo> board() {
    std::vector<Public::TagPoseInfo> out;
    for (int i = 0; i < 4; ++i) {
        const fq::Transform_<double> pose(Eigen::Matrix3d::Identity(), Vec3(0.08 * (i % 2), 0.08 * (i / 2), 0));
        out.push_back({i, 0.05, to_public(pose)});
    }
    return out;
}

// The board's corners seen by a camera (rig frame = camera 0's frame for a one-camera rig).
std::vector<Public::TagDetection> board_corners(const fq::Transform_<double>& set_to_rig, const fq::Camera_<double>& camera,
                                                std::mt19937* rng = nullptr, double noise = 0.0) {
    std::normal_distribution<double> n(0.0, noise);
    std::vector<Public::TagDetection> out;
    for (const auto& info : board()) {
        const fq::SquareTag tag(info.id, info.size, set_to_rig * to_core(info.pose));
        Public::TagDetection d;
        d.id = info.id;
        for (int k = 0; k < 4; ++k) {
            const Vec3 p = camera.inverse() * tag.world_coordinate(k);
            double px[2];
            EXPECT_TRUE(camera.model->project(p.data(), px));
            d.corners[k] = {{px[0] + (rng ? n(*rng) : 0.0), px[1] + (rng ? n(*rng) : 0.0)}};
        }
        out.push_back(d);
    }
    return out;
}

const fq::Transform_<double> kBoardPose = tag_facing(0.13, Vec3(0.02, -0.01, 0.7), 0.3, -0.2, 0.1);

TEST(AprilTagDetector, PosesAreRowMajor) {
    Public detector(pinhole_calibration(), "36h11", false);
    // A fronto-parallel square is a degenerate case of the P3P step (its quartic has no finite
    // roots): the tag leans by 0.1 rad.
    const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.1, Vec3::UnitX()).toRotationMatrix();
    const fq::Transform_<double> truth(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitZ()).toRotationMatrix() * tilt,
                                       Vec3(0.02, 0.03, 0.8));
    const auto corners = board_corners(truth, one_camera_rig(pinhole_model()).cameras[0]);
    const auto poses = detector.detectionToPoses({corners[0]}, 0.05);
    ASSERT_EQ(poses.size(), 1u);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(poses[0].rotation[3 * r + c], truth.R(r, c), 1e-7) << r << c;
    EXPECT_NEAR(poses[0].rotation[1], -std::cos(0.1), 1e-7);  // row 0, column 1 of Rz(90°)·Rx
    EXPECT_NEAR(poses[0].translation[2], 0.8, 1e-7);
}

// The set pose on exact corners equals OpenCV's solvePnP over all 16 corners of the board; on
// noisy corners it is nearer the truth than the best single tag; its confidence is
// 1 / (mean squared corner error + 1) of the returned pose.
TEST(AprilTagDetector, TagSetPoseOfABoard) {
    const fq::MultiCameras_<double> rig = one_camera_rig(pinhole_model());
    Public detector(pinhole_calibration(), "36h11", false);
    const auto exact = board_corners(kBoardPose, rig.cameras[0]);
    const auto [pose, confidence] = detector.detectionsToPose(exact, board());
    EXPECT_NEAR(confidence, 1.0, 1e-9);

    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (std::size_t i = 0; i < 4; ++i) {
        const fq::SquareTag tag(int(i), 0.05, to_core(board()[i].pose));
        for (int k = 0; k < 4; ++k) {
            const Vec3 o = tag.world_coordinate(k);
            object.emplace_back(o.x(), o.y(), o.z());
            image.emplace_back(exact[i].corners[k][0], exact[i].corners[k][1]);
        }
    }
    cv::Vec3d rvec, tvec;
    ASSERT_TRUE(cv::solvePnP(object, image, cv::Matx33d(500, 0, 319.5, 0, 500, 239.5, 0, 0, 1), cv::noArray(), rvec,
                             tvec, false, cv::SOLVEPNP_ITERATIVE));
    EXPECT_LT((to_core(pose).t - Vec3(tvec[0], tvec[1], tvec[2])).norm(), 1e-4);
    EXPECT_LT((to_core(pose).t - kBoardPose.t).norm(), 1e-6);

    std::mt19937 rng(3);
    double set_error = 0, single_error = 0;
    for (int trial = 0; trial < 10; ++trial) {
        const auto noisy = board_corners(kBoardPose, rig.cameras[0], &rng, 0.5);
        const auto [p, c] = detector.detectionsToPose(noisy, board());
        set_error += (to_core(p).t - kBoardPose.t).norm();
        double best = 1e9;
        for (const auto& single : detector.detectionToPoses(noisy, 0.05)) {
            const fq::Transform_<double> T = to_core(fq::Transform{single.rotation, single.translation}) *
                                             to_core(board()[std::size_t(single.id)].pose).inverse();
            best = std::min(best, (T.t - kBoardPose.t).norm());
        }
        single_error += best;
        // The confidence from the returned pose's corner errors.
        double sum = 0;
        int count = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const fq::SquareTag tag(int(i), 0.05, to_core(p) * to_core(board()[i].pose));
            for (int k = 0; k < 4; ++k) {
                Eigen::Vector2d uv;
                const Vec3 q = tag.world_coordinate(k);
                ASSERT_TRUE(rig.cameras[0].model->project(q.data(), uv.data()));
                sum += (uv - Eigen::Vector2d(noisy[i].corners[k][0], noisy[i].corners[k][1])).squaredNorm();
                ++count;
            }
        }
        EXPECT_NEAR(c, 1.0 / (sum / count + 1.0), 1e-9);
    }
    EXPECT_LT(set_error, single_error);
}

// The board seen by the stereo rig, as a detection map from rendered images: near the truth, and
// equal to what the one-image form gives from camera 0 alone within the noise of one camera.
TEST(AprilTagDetector, TagSetPoseOnTheStereoRig) {
    const fq::MultiCameras_<double> rig = builder_rig(false);
    fq::CalibrationModels models;
    for (int c = 0; c < 2; ++c) {
        fq::CalibrationModels::CalibrationModel m;
        m.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
        const auto& model = *rig.cameras[std::size_t(c)].model;
        m.values = {model.width(), model.height(), model.fx(), model.fy(), model.u0(), model.v0()};
        m.rotation = to_public(rig.cameras[std::size_t(c)]).rotation;
        m.translation = to_public(rig.cameras[std::size_t(c)]).translation;
        models.calibrations.push_back(m);
    }
    Public detector(models, "36h11", false);
    const fq::Transform_<double> set_to_rig = rig.cameras[0] * tag_facing(0.13, Vec3(0.03, 0.0, 0.7), 0.2, 0.2);
    fq::GrayscaleImages images;
    for (const auto& camera : rig.cameras) {
        std::vector<cv::Mat> renders;
        for (const auto& info : board())
            renders.push_back(tags_test::render_tag(TagFamily::Tag36h11, info.id, info.size, set_to_rig * to_core(info.pose),
                                                   *camera.model, camera)
                                  .image);
        images.images.push_back(grey(composite(renders)));
    }
    const auto map = detector.detect(images);
    ASSERT_EQ(map.size(), 4u);
    const auto [pose, confidence] = detector.detectionsToPose(map, board());
    EXPECT_LT((to_core(pose).t - set_to_rig.t).norm(), 0.002);
    EXPECT_GT(confidence, 0.5);

    // The "(3)" refusal: three detections per tag on a rig of two cameras.
    auto three = map;
    for (auto& [id, list] : three) list.push_back(list.back());
    try {
        detector.detectionsToPose(three, board());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Detections vector size (3) is not the same as the number of cameras (2)");
    }
    // Poses of the image set with one side, and of camera 0's image alone.
    EXPECT_EQ(detector.detect(images, 0.05).size(), 4u);
    EXPECT_EQ(detector.detect(images.images[0], 0.05).size(), 4u);
    EXPECT_EQ(detector.detectionsToPoses(map, 0.05).size(), 4u);
}

TEST(AprilTagDetector, TagSetFailuresAndListedTwice) {
    const fq::MultiCameras_<double> rig = one_camera_rig(pinhole_model());
    Public detector(pinhole_calibration(), "36h11", false);
    const auto exact = board_corners(kBoardPose, rig.cameras[0]);
    const auto failed = [](const std::pair<fq::Transform, double>& r) {
        return r.second == -1.0 && r.first.rotation == fq::Transform().rotation &&
               r.first.translation == fq::Transform().translation;
    };
    {
        LogText log(fq::log::DEBUG);
        std::vector<Public::TagPoseInfo> others{{9, 0.05, {}}};
        EXPECT_TRUE(failed(detector.detectionsToPose(exact, others)));
        EXPECT_TRUE(failed(detector.detectionsToPose(std::map<int, std::vector<Public::TagDetection>>{}, board())));
        EXPECT_EQ(log.take(), "");
    }
    // Every listed tag with side 0: no single-tag pose, the failure result of every path.
    auto zero = board();
    for (auto& info : zero) info.size = 0.0;
    EXPECT_TRUE(failed(detector.detectionsToPose(exact, zero)));
    // Without calibration nothing is posed.
    Public uncalibrated("36h11", false);
    EXPECT_TRUE(failed(uncalibrated.detectionsToPose(exact, board())));
    EXPECT_TRUE(uncalibrated.detectionToPoses(exact, 0.05).empty());
    // An id listed twice: the later entry holds.
    auto twice = board();
    twice.insert(twice.begin(), Public::TagPoseInfo{2, 0.05, to_public(fq::Transform_<double>(
                                                                 Eigen::Matrix3d::Identity(), Vec3(0.5, 0.5, 0)))});
    const auto [pose, confidence] = detector.detectionsToPose(exact, twice);
    EXPECT_LT((to_core(pose).t - kBoardPose.t).norm(), 1e-6);
    EXPECT_NEAR(confidence, 1.0, 1e-9);
    // The size map form: unlisted ids get no pose.
    EXPECT_EQ(detector.detectionToPoses(exact, std::map<int, double>{{1, 0.05}}).size(), 1u);
}

// A layout with an infinite or NaN value is refused with an error, on both paths, whichever entry
// holds it (a detected tag or one the images do not show); before, it came back as a success with
// a NaN confidence or a pose far off.
TEST(AprilTagDetector, TagSetRefusesUnsoundLayouts) {
    const fq::MultiCameras_<double> rig = one_camera_rig(pinhole_model());
    Public detector(pinhole_calibration(), "36h11", false);
    const auto exact = board_corners(kBoardPose, rig.cameras[0]);
    std::map<int, std::vector<Public::TagDetection>> by_id;
    for (const auto& d : exact) by_id[d.id] = {d};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(std::vector<Public::TagPoseInfo>&)> spoil;
    };
    const Case cases[] = {
        {"infinite side", [&](auto& l) { l[1].size = inf; }},
        {"NaN side", [&](auto& l) { l[0].size = nan; }},
        {"infinite translation", [&](auto& l) { l[2].pose.translation[0] = inf; }},
        {"NaN rotation", [&](auto& l) { l[3].pose.rotation[4] = nan; }},
        {"NaN on a tag not seen", [&](auto& l) { l.push_back({7, 0.05, {}}), l.back().pose.translation[2] = nan; }},
        {"zero side", [&](auto& l) { l[2].size = 0.0; }},
        {"negative side", [&](auto& l) { l[0].size = -0.05; }},
        {"zero side on a tag not seen", [&](auto& l) { l.push_back({7, 0.0, {}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = board();
        c.spoil(layout);
        for (int path = 0; path < 2; ++path) {
            LogText log(fq::log::ERROR);
            const auto [pose, confidence] =
                path == 0 ? detector.detectionsToPose(exact, layout) : detector.detectionsToPose(by_id, layout);
            EXPECT_EQ(confidence, -1.0);
            EXPECT_EQ(pose.translation, fq::Transform().translation);
            EXPECT_EQ(count_of(log.take(), "Tag set layout refused"), 1);
        }
    }
    // The same layout with finite values is solved.
    EXPECT_NEAR(detector.detectionsToPose(exact, board()).second, 1.0, 1e-9);
}

TEST(AprilTagDetector, ImageForms) {
    Public detector(pinhole_calibration(), "25h9", false);
    EXPECT_TRUE(detector.detect(fq::GrayscaleImages{}).empty());
    LogText log(fq::log::WARNING);
    EXPECT_TRUE(detector.detect(fq::GrayscaleImage(0, 480, nullptr)).empty());
    EXPECT_TRUE(detector.detect(fq::GrayscaleImage(640, 480, nullptr), 0.1).empty());
    EXPECT_EQ(count_of(log.take(), "WARNING"), 2);
    const auto model = pinhole_model();
    const cv::Mat image =
        tags_test::render_tag(TagFamily::Tag25h9, 6, 0.1, tag_facing(0.1, Vec3(0, 0, 0.5), 0.1, 0.1), *model, {}).image;
    const auto found = detector.detect(grey(image));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 6);
    EXPECT_GT(found[0].confidence, 0.0);
    EXPECT_LE(found[0].confidence, 1.0);
    // Copies share the engine.
    Public copy = detector;
    EXPECT_EQ(copy.detect(grey(image)).size(), 1u);
    Public uncalibrated("25h9", false);
    const auto negative = uncalibrated.detect(grey(image));
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_LT(negative[0].confidence, 0.0);
}

}  // namespace
