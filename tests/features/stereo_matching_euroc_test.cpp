// Stereo matching on the real EuRoC excerpt: the rig's overlap and descriptor angles, then the
// pre-matcher path and the rectified-row path on every pair, checked against the known epipolar
// geometry computed with OpenCV alone.
#include "features_test_support.h"
#include "rig_fixtures.h"

#include "slam/calibration/calibration.h"
#include "slam/config/descriptor_camera_rotation.h"
#include "slam/features/stereo_area_matching.h"
#include "slam/stereo/overlap.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using wq::test::EurocRig;

// In radians, about 0.0087, the unit of the angles it is compared with.
constexpr double kHalfDegree = 0.5 * M_PI / 180.0;

// The rig as a device would hand it over, and its overlaps from the process-wide cache.
struct Euroc {
    // Members are initialised in declaration order, and each one is built from the one before: the
    // rig gives the calibration, which gives the overlaps. Reordering these declarations would
    // read a member before it exists.
    EurocRig euroc;
    std::shared_ptr<CalibrationXModel> calibration;
    std::vector<w::Overlap> overlaps;

    explicit Euroc(const std::filesystem::path& mav0)
        : euroc(wq::test::read_euroc_rig(mav0)),
          calibration(euroc.calibration()),
          overlaps(create_overlaps(features_test::overlap_config("euroc-micro", calibration))) {}
};

TEST(StereoMatchingEuroc, RigOverlapsAndDescriptorAngles) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const Euroc e(mav0);
    const auto& calibration = e.calibration;
    const auto& overlaps = e.overlaps;
    // Two cameras can form just one pair here; the assertion also guards the indexing of
    // overlaps[0] below.
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(overlaps[0].first_camera, 0u);
    EXPECT_EQ(overlaps[0].second_camera, 1u);

    const MultiCameras rig = convert_calibration(calibration);
    std::vector<DescriptorCameraRotation::RigCamera> cameras;
    for (const Camera& c : rig.cameras) cameras.emplace_back(c.extrinsic(), c.ucm.model_d());
    const DescriptorCameraRotation from_rig(cameras);
    // The optional lets the object be built inside the capturing lambda and still be used after
    // it. Both ways of building, from full cameras and from bare rotation matrices, must pass the
    // same angle check.
    std::optional<DescriptorCameraRotation> from_matrices;
    features_test::capture(fq::log::WARNING, [&] {
        from_matrices.emplace(std::vector<const float*>{calibration->R(0).data(), calibration->R(1).data()});
    });
    const DescriptorCameraRotation& from_matrices_ref = *from_matrices;
    for (const DescriptorCameraRotation* r : {&from_rig, &from_matrices_ref}) {
        ASSERT_EQ(r->angles.size(), 2u);
        for (const float a : r->angles) EXPECT_LT(std::abs(a), kHalfDegree);
    }
}

// The bound is inclusive: {1, 2.5, 3, 4} with bound 2.5 gives 0.5. No distances gives 0, so a path
// that finds nothing fails the 0.95 check instead of dividing by zero. A NaN distance counts in
// the total but not as within.
double fraction_within(const std::vector<double>& distances, double bound) {
    if (distances.empty()) return 0.0;
    return double(std::count_if(distances.begin(), distances.end(), [&](double d) { return d <= bound; })) /
           double(distances.size());
}

TEST(StereoMatchingEuroc, BothStereoPathsAgreeWithTheKnownEpipolarGeometry) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const Euroc e(mav0);
    const EurocRig& euroc = e.euroc;
    ASSERT_EQ(e.overlaps.size(), 1u);
    const MultiCameras rig = convert_calibration(e.calibration);
    const fq::Transform_<double> identity;
    const CameraPose pose0 = rig.cameras[0].compose(identity), pose1 = rig.cameras[1].compose(identity);
    // The preset's epipolar bound, 0.14·h in the normalised plane (about 75 pixels here), would
    // pass the whole band: 2 pixels of camera 1.
    const double fy1 = euroc.cameras[1].values[3];
    Config preset;
    preset.update_resolution(752, 480);
    const wq::test::EurocEpipolar check(euroc);

    const auto pairs = wq::test::euroc_pairs(mav0);
    // Fixes the size of the excerpt, so the per-pair averages below have a known, non-zero
    // divisor.
    ASSERT_EQ(pairs.size(), 95u);
    std::vector<double> pre_matcher_distances, v2_distances;
    for (const auto& [file0, file1] : pairs) {
        const wq::test::EurocFeatures f0 = wq::test::detect_euroc_features(file0);
        const wq::test::EurocFeatures f1 = wq::test::detect_euroc_features(file1);
        // Camera 1's points must come in ascending row order, equal rows allowed. The assertion
        // ends the whole test before either matcher gets an unsorted list.
        ASSERT_TRUE(std::is_sorted(f1.points.begin(), f1.points.end(),
                                   [](const auto& a, const auto& b) { return a.y() < b.y(); }));
        // Matches are pointers into f0.points and f1.points, so they are dereferenced here, while
        // this pair's features are alive. p0[i] and p1[i] stay partners, and distances pile up
        // over all pairs, so each match weighs the same whichever pair it came from.
        auto pool = [&](const w::CM& matches, std::vector<double>& distances) {
            w::Points2f p0, p1;
            for (const auto& [a, b] : matches) p0.push_back(*a), p1.push_back(*b);
            const std::vector<double> d = check.distances(p0, p1);
            distances.insert(distances.end(), d.begin(), d.end());
        };
        w::CM pre;
        // overlap_config switches enable_stereo_pre_matcher on, and this path dereferences the
        // overlap's pre_matcher. The constraint uses the tight 2-pixel bound rather than the
        // preset's.
        w::stereo_cross_match_epipolar(f0.points, f0.descriptors, f1.points, f1.descriptors, pre, 0.4f,
                                       *e.overlaps[0].pre_matcher, EpipolarConstraint(pose0, pose1, 2.0 / fy1));
        pool(pre, pre_matcher_distances);
        w::CM v2;
        // Both ranges span their whole lists. Geometry comes from the same converted rig as the
        // first path, but the thresholds are the preset's for 752 by 480.
        w::match_cross_area_epipolar_v2(
            f0.points, f0.descriptors, w::Range(0, 0, 0, f0.points.size()), f1.points, f1.descriptors,
            w::Range(0, 1, 0, f1.points.size()), v2,
            w::TinEpipolarConstraint{rig.cameras[0].extrinsic(), rig.cameras[0].ucm, rig.cameras[1].extrinsic(),
                                     rig.cameras[1].ucm},
            preset.stereo_matcher);
        pool(v2, v2_distances);
    }
    const double n = double(pairs.size());
    // 2.5 leaves half a pixel over the 2-pixel bound given to the constraint; 6 leaves one pixel
    // over the five-pixel row limit that the synthetic tests show with default settings.
    const double pre_fraction = fraction_within(pre_matcher_distances, 2.5);
    const double v2_fraction = fraction_within(v2_distances, 6.0);
    RecordProperty("pre_matcher_matches_per_pair", std::to_string(double(pre_matcher_distances.size()) / n));
    RecordProperty("pre_matcher_within_2_5px", std::to_string(pre_fraction));
    RecordProperty("v2_matches_per_pair", std::to_string(double(v2_distances.size()) / n));
    RecordProperty("v2_within_6px", std::to_string(v2_fraction));
    // The counts keep a high fraction from resting on a handful of matches: 100 per pair means at
    // least 9500 over the 95 pairs. It is an average, so a single pair may fall short.
    EXPECT_GE(double(pre_matcher_distances.size()) / n, 100.0);
    EXPECT_GE(double(v2_distances.size()) / n, 100.0);
    EXPECT_GE(pre_fraction, 0.95);
    EXPECT_GE(v2_fraction, 0.95);
}

}  // namespace
