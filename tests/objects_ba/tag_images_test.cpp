// The tag renderer against libapriltag's detector, and the tag solve on the corners that detector
// finds in rendered keyframe images.
#include "tests/support/tag_images.h"

#include "slam/cameras/camera_system.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/tag_bundle_adjustment.h"
#include "tests/objects_ba/objects_fixture.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>

namespace {

using objects_test::Vec3;
using wq::test::TagFamily;

// A tag 0.8 m in front of a camera at the origin looking along +z, its z axis along the view.
fq::Transform_<double> tag_ahead(double side, double yaw = 0.25) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(yaw, Vec3::UnitY()).toRotationMatrix() *
                              Eigen::AngleAxisd(0.15, Vec3::UnitX()).toRotationMatrix();
    return fq::Transform_<double>(R, Vec3(-0.5 * side, -0.5 * side, 0.8));
}

// libapriltag puts pixel centres at +0.5, the camera models at integers.
const Eigen::Vector2d kDetectorShift(0.5, 0.5);

// The largest distance between a detected corner and the nearest true corner, pixels; a large
// value when the tag is not found with that id.
double corner_error(const wq::test::TagImage& rendered, const std::vector<wq::test::DetectedTag>& found, int id) {
    for (const auto& d : found) {
        if (d.id != id) continue;
        double worst = 0;
        for (const Eigen::Vector2d& detected : d.corners) {
            const Eigen::Vector2d c = detected - kDetectorShift;
            double best = 1e9;
            for (std::size_t j = 0; j < 4; ++j) best = std::min(best, (c - rendered.corners[j]).norm());
            worst = std::max(worst, best);
        }
        return worst;
    }
    return 1e9;
}

std::shared_ptr<fq::CameraModel_<double>> builder_model(bool fisheye = false) {
    return create_camera_system<double>(wq::test::make_builder_rig(2, fisheye)).cameras[0].model;
}

TEST(TagImages, EveryFamilyDecodesWithItsCorners) {
    for (const bool fisheye : {false, true}) {
        const auto model = builder_model(fisheye);
        for (const TagFamily family :
             {TagFamily::Tag36h11, TagFamily::Tag25h9, TagFamily::Tag16h5, TagFamily::TagCircle21h7}) {
            SCOPED_TRACE(wq::test::tag_family_name(family) + (fisheye ? " fisheye" : " pinhole"));
            const auto rendered =
                wq::test::render_tag(family, 3, 0.12, tag_ahead(0.12), *model, fq::Transform_<double>());
            ASSERT_TRUE(rendered.visible[0] && rendered.visible[1] && rendered.visible[2] && rendered.visible[3]);
            EXPECT_LT(corner_error(rendered, wq::test::detect_tags(rendered.image, family), 3), 0.15);
        }
    }
}

TEST(TagImages, EurocModelsWithNoiseBlurAndJpeg) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    if (!std::filesystem::exists(mav0)) GTEST_SKIP() << "no EuRoC excerpt at " << mav0;
    const auto rig = create_camera_system<double>(wq::test::read_euroc_rig(mav0).calibration());
    struct Case {
        const char* name;
        wq::test::TagImageOptions options;
        double bound;
    };
    wq::test::TagImageOptions noisy;
    noisy.noise_sigma = 2.0;
    wq::test::TagImageOptions degraded = noisy;
    degraded.blur_sigma = 0.8;
    degraded.jpeg_quality = 80;
    const std::vector<Case> cases = {{"2 grey levels", noisy, 0.3}, {"blur and JPEG", degraded, 0.4}};
    for (std::size_t c = 0; c < rig.size(); ++c)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::to_string(c) + " " + k.name);
            const auto rendered = wq::test::render_tag(TagFamily::Tag36h11, 17, 0.16, tag_ahead(0.16, -0.3),
                                                       *rig.cameras[c].model, fq::Transform_<double>(), k.options);
            EXPECT_LT(corner_error(rendered, wq::test::detect_tags(rendered.image, TagFamily::Tag36h11), 17), k.bound);
        }
}

TEST(TagImages, UnknownIdIsRefused) {
    EXPECT_THROW(wq::test::render_tag(TagFamily::Tag16h5, 5000, 0.1, tag_ahead(0.1), *builder_model(),
                                      fq::Transform_<double>()),
                 std::invalid_argument);
}

// The tag map with its corner observations taken from the detector on rendered keyframe images
// (2 grey levels of noise): the solve brings both tags to their truth.
TEST(TagImages, TagSolveOnDetectedCorners) {
    objects_test::TagMap m(0.0);
    const auto rig = create_camera_system<double>(m.map.cameras);
    wq::test::TagImageOptions options;
    options.noise_sigma = 2.0;
    double worst = 0, squared = 0;
    int n = 0;
    for (Tag& tag : m.tags()) {
        for (auto& [k, detection] : tag.detections) {
            for (std::size_t c = 0; c < rig.size(); ++c) {
                const fq::Transform_<double> camera_to_world =
                    m.map.poses[std::size_t(k)] * static_cast<const fq::Transform_<double>&>(m.map.cameras.cameras[c]);
                options.seed = std::uint32_t(100 * k + 10 * c + tag.id);
                const auto rendered = wq::test::render_tag(TagFamily::Tag36h11, tag.id, tag.size, tag.square.pose,
                                                           *rig.cameras[c].model, camera_to_world, options);
                const auto found = wq::test::detect_tags(rendered.image, TagFamily::Tag36h11);
                ASSERT_EQ(found.size(), 1u) << "keyframe " << k << " camera " << c;
                // The detector's order is the tag detection's business; here each detected corner
                // is given to the true corner it lies on.
                for (std::size_t j = 0; j < 4; ++j) {
                    double best = 1e9;
                    for (const Eigen::Vector2d& detected : found[0].corners)
                        if (const Eigen::Vector2d d = detected - kDetectorShift; (d - rendered.corners[j]).norm() < best) {
                            best = (d - rendered.corners[j]).norm();
                            detection.corners[c][j] = d;
                        }
                    worst = std::max(worst, best);
                    squared += best * best;
                    n += 2;
                }
            }
        }
    }
    ASSERT_LT(worst, 0.5);
    const double detector_rms = std::sqrt(squared / n);
    m.perturb();
    const PoseGraph graph(m.map);
    std::atomic<bool> run{true};
    testing::internal::CaptureStderr();
    optimise_incremental_tag(m.map, objects_test::objects_config(), graph, m.objects, run);
    testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < m.truth.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT((m.tags()[i].square.pose.t - m.truth[i].t).norm(), 0.005);
        EXPECT_LT(objects_test::angle_deg(m.tags()[i].square.pose.R, m.truth[i].R), 0.3);
    }
    // The corner residuals come down to the detector's own error.
    EXPECT_LT(objects_test::corner_rms(m), 1.2 * detector_rms);
}

}  // namespace
