// The fast relocalisation on the EuRoC excerpt: the reference is the first covered stereo pair's
// features matched to the points triangulated from the pair at its ground-truth pose; every later
// frame's features are placed against it without a prior.
#include "slam/localisation/fast_relocalization.h"

#include "euroc_sequence.h"
#include "slam/calibration/calibration.h"
#include "tests/support/rotation_angle.h"
#include "tests/support/shared_data.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

using Key = fq::Localization::P2dId;

using wq::test::angle_deg;

// Both cameras' features as observations (ids: feature indices), unmatched.
fq::Localization observations(const MultiCameras& rig, const wq::test::EurocStereo& pair) {
    // The set is built on the rig and starts without 3D points; the test adds points to the
    // reference set alone, so a query goes in with bare features.
    fq::Localization set(rig);
    for (std::uint16_t c = 0; c < 2; ++c) {
        const auto& f = pair.features[c];
        for (std::size_t i = 0; i < f.points.size(); ++i)
            set.add(Key{c, std::uint32_t(i)}, f.points[i].cast<double>(), f.descriptors[i]);
    }
    // Sorting reorders the observations after the last add. Later code still finds a feature
    // because it addresses it by its key (camera, feature index), not by its position in the set.
    set.sort_obs_by_p2d_y();
    return set;
}

TEST(FastRelocalizationEuroc, EveryLaterFrameAgainstTheFirstPair) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const loc_test::Euroc e(mav0);
    const std::size_t end = e.end();
    // Guarantees at least one pass through the loop below, which starts 40 pairs after the
    // reference. With f0 = 3, end must be at least 44, and pair 43 is then tested.
    ASSERT_GT(end, e.f0 + 40);
    const MultiCameras rig = convert_calibration(e.rig.calibration());
    const Config config = wq::test::euroc_localization_config();
    // With a minimum of 0 the bound 3 * minimum below would also be 0, and a single match would
    // satisfy it.
    ASSERT_GT(config.min_inlier_to_be_localized, 0u);

    fq::Localization reference = observations(rig, e.pairs[e.f0]);
    const fq::Transform_<double> T0 = e.body(e.f0);
    reference.pose() = T0;
    const wq::test::StereoPoints stereo = wq::test::triangulate_stereo(e.rig, e.pairs[e.f0]);
    // Camera-to-body followed by body-to-world gives camera-to-world, which carries the points
    // triangulated in camera 0's frame into the world frame of the ground truth.
    const fq::Transform_<double> camera0 = T0 * e.rig.cameras[0].T_BS;
    for (std::size_t p = 0; p < stereo.points_cam0.size(); ++p) {
        const Eigen::Vector3d X = camera0 * stereo.points_cam0[p];
        reference.add(X, p, Key{0, std::uint32_t(stereo.index0[p])});
        // The point was created with its camera 0 observation; this ties the camera 1 feature to
        // the same point id p, so both views share one 3D point.
        reference.add_match(p, Key{1, std::uint32_t(stereo.index1[p])});
    }
    ASSERT_GT(reference.matches_nb(), 200u);

    std::size_t fewest = SIZE_MAX;
    double worst_m = 0, worst_deg = 0;
    for (std::size_t k = e.f0 + 40; k < end; ++k) {
        SCOPED_TRACE(k - e.f0);
        fq::Localization query = observations(rig, e.pairs[k]);
        const std::uint64_t n = fq::fast_result_localization__(query, reference, config);
        // A failed relocalisation returns 0, so this bound catches failures as well as weak
        // successes.
        EXPECT_GT(n, 3 * config.min_inlier_to_be_localized);
        const fq::Transform_<double> truth = e.body(k);
        const double m = (query.pose().t - truth.t).norm(), deg = angle_deg(query.pose().R, truth.R);
        EXPECT_LT(m, 0.03);
        EXPECT_LT(deg, 1.0);
        fewest = std::min<std::size_t>(fewest, n);
        worst_m = std::max(worst_m, m);
        worst_deg = std::max(worst_deg, deg);
    }
    std::cout << "EuRoC fast relocalisation, frames f0+40 to " << end - 1 - e.f0 << ": fewest matches " << fewest
              << ", worst error " << worst_m * 100 << " cm, " << worst_deg << " deg\n";
}

}  // namespace
