#include "slam/localisation/fast_relocalization.h"

#include "opencv_reference.h"
#include "relocalization_scene.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cfloat>
#include <thread>

namespace {

using namespace reloc_test;

// The reference keyframe and a query 0.2 m and 5° away (inside the 80-pixel first window).
struct Scene {
    MultiCameras rig = wq::test::make_builder_rig(2, false);
    fq::Transform_<double> ref_pose = body_pose(0, Eigen::Vector3d::Zero());
    fq::Transform_<double> query_pose = body_pose(5, Eigen::Vector3d(0.12, 0.1, 0.12));
    World world;
    fq::Localization reference, query;

    explicit Scene(std::uint32_t seed = 5) {
        world = make_world(rig, ref_pose, 250, seed, 40.0);
        reference = observe(world, rig, ref_pose);
        reference.pose() = ref_pose;
        query = observe(world, rig, query_pose, {.matched = false, .noise_px = 0.3, .seed = seed + 1, .id_offset = 50000});
    }
};

Config reloc_config(std::uint64_t min_inliers = 20) {
    Config c;
    c.nb_lm_iteration_compute_pose = 10;
    c.min_inlier_to_be_localized = min_inliers;
    return c;
}

void expect_near(const fq::Transform_<double>& pose, const fq::Transform_<double>& truth, double m, double deg) {
    EXPECT_LT((pose.t - truth.t).norm(), m);
    EXPECT_LT(angle_deg(pose.R, truth.R), deg);
}

// Every final match of the query pairs an observation with the reference point it observes.
void expect_true_matches(const fq::Localization& q) {
    for (std::uint16_t c = 0; c < 2; ++c)
        for (const auto& m : q.matched_points(c)) EXPECT_EQ(m.p3d_id - kPointIdBase, m.p2d_id - 50000u);
}

TEST(FastRelocalization, WithoutPriorFindsTheQueryPose) {
    for (const std::uint32_t seed : {5u, 6u}) {
        SCOPED_TRACE(seed);
        Scene s(seed);
        const std::uint64_t observations = s.query.p2ds_nb();
        const std::uint64_t n = fq::fast_result_localization__(s.query, s.reference, reloc_config());
        EXPECT_GT(n, observations / 2);
        EXPECT_EQ(n, s.query.matches_nb());
        expect_near(s.query.pose(), s.query_pose, 0.01, 0.2);
        expect_true_matches(s.query);
        EXPECT_EQ(s.query.p3ds().size(), s.reference.p3ds().size());
        for (std::uint16_t c = 0; c < 2; ++c) EXPECT_TRUE(s.query.cam_obs(c).sorted());
    }
}

// Without a prior the last pass keeps matches below 8 px², so observations 3 px off (9 px²,
// inside the 16 px² of the pass before) leave the final inliers while the exact ones stay.
TEST(FastRelocalization, LastPassDropsMatchesBetweenEightAndSixteenSquaredPixels) {
    Scene s;
    s.query = observe(s.world, s.rig, s.query_pose,
                      {.matched = false, .seed = 6, .id_offset = 50000, .shift_every = 10, .shift_px = 3.0});
    const std::uint64_t n = fq::fast_result_localization__(s.query, s.reference, reloc_config());
    EXPECT_GT(n, s.query.p2ds_nb() / 2);
    expect_near(s.query.pose(), s.query_pose, 0.01, 0.2);
    std::size_t shifted = 0;
    for (std::uint16_t c = 0; c < 2; ++c)
        for (const auto& m : s.query.matched_points(c)) shifted += (m.p2d_id - 50000u) % 10 == 0;
    EXPECT_EQ(shifted, 0u);
}

TEST(FastRelocalization, FromAPriorFiveCentimetresOff) {
    Scene s;
    s.query.pose() = fq::Transform_<double>(s.query_pose.R, s.query_pose.t + Eigen::Vector3d(0.03, -0.03, 0.028));
    const std::uint64_t n = fq::fast_result_localization_with_pose__(s.query, s.reference, reloc_config());
    EXPECT_GT(n, s.query.p2ds_nb() / 2);
    expect_near(s.query.pose(), s.query_pose, 0.01, 0.2);
    expect_true_matches(s.query);
}

// The count must exceed the minimum: the same relocalisation with the minimum at its count gives 0
// and leaves the same pose and matches.
TEST(FastRelocalization, CountEqualToTheMinimumIsAFailure) {
    Scene s;
    fq::Localization first = s.query;
    const std::uint64_t n = fq::fast_result_localization__(first, s.reference, reloc_config());
    ASSERT_GT(n, 0u);
    for (const auto& [minimum, expected] : {std::pair{n, std::uint64_t{0}}, std::pair{n - 1, n}}) {
        fq::Localization q = s.query;
        EXPECT_EQ(fq::fast_result_localization__(q, s.reference, reloc_config(minimum)), expected);
        EXPECT_EQ(q.matches_nb(), n);
        EXPECT_EQ(q.pose().t, first.pose().t);
    }
}

TEST(FastRelocalization, EmptyQueryOrReferenceGivesZero) {
    Scene s;
    const fq::Transform_<double> start = body_pose(30, Eigen::Vector3d(1, 2, 3));
    fq::Localization empty(s.rig);
    empty.pose() = start;
    EXPECT_EQ(fq::fast_result_localization__(empty, s.reference, reloc_config(0)), 0u);
    EXPECT_EQ(empty.pose().t, start.t);
    EXPECT_EQ(empty.pose().R, start.R);
    EXPECT_EQ(fq::fast_result_localization_with_pose__(empty, s.reference, reloc_config(0)), 0u);
    EXPECT_EQ(empty.pose().t, start.t);
    s.query.pose() = start;
    EXPECT_EQ(fq::fast_result_localization__(s.query, fq::Localization(s.rig), reloc_config(0)), 0u);
    EXPECT_EQ(s.query.pose().t, start.t);
    // A query lacking a rig camera's observations is refused.
    fq::Localization lacking;
    EXPECT_THROW(fq::fast_result_localization__(lacking, s.reference, reloc_config()), std::out_of_range);
}

// The final pose agrees with OpenCV's RANSAC PnP refined by its LM on camera 0's final matches.
TEST(FastRelocalization, AgreesWithOpenCvOnTheFinalMatches) {
    Scene s;
    ASSERT_GT(fq::fast_result_localization__(s.query, s.reference, reloc_config()), 0u);
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const auto& m : s.query.matched_points(0)) {
        object.emplace_back(m.p3d.x(), m.p3d.y(), m.p3d.z());
        image.emplace_back(m.p2d.x(), m.p2d.y());
    }
    ASSERT_GT(object.size(), 30u);
    const cv::Matx33d K(300, 0, 320, 0, 300, 240, 0, 0, 1);
    cv::Mat rvec, tvec;
    ASSERT_TRUE(cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false, 200, 4.0f, 0.99));
    cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec,
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, DBL_EPSILON));
    const fq::Transform_<double> cv_camera = loc_test::camera_to_world_from_cv(rvec, tvec);
    const fq::Transform_<double> ours = camera_to_world(s.query.pose(), s.rig.camera(0).extrinsic());
    expect_near(ours, cv_camera, 0.005, 0.1);
}

TEST(FastRelocalization, MatchLocPredictsFromTheQueryPose) {
    Scene s;
    s.query.pose() = s.query_pose;
    s.query.sort_obs_by_p2d_y();
    Config c = reloc_config();
    c.loc_matcher.min_score = 0.8f;
    c.loc_matcher.window_x = c.loc_matcher.window_y = 4;
    const fq::Localization r = fq::match_loc__(s.reference, s.query, c);
    EXPECT_GT(r.matches_nb(), s.query.p2ds_nb() * 9 / 10);
    for (std::uint16_t cam = 0; cam < 2; ++cam) {
        EXPECT_EQ(r.cam_obs(cam).size(), r.matched_points(cam).size());  // only matched observations
        for (const auto& m : r.matched_points(cam)) EXPECT_EQ(m.p3d_id - kPointIdBase, m.p2d_id - 50000u);
    }
    // Without prediction a 4-pixel window misses most of the 0.2 m, 5° displacement.
    EXPECT_LT(fq::match_loc_without_prediction__(s.reference, s.query, c).matches_nb(), r.matches_nb() / 2);
}

// Loop detection and loop closure call from several threads: the entry points share only their
// timing statistics, so concurrent calls on their own sets give the single-thread results.
TEST(FastRelocalization, ConcurrentCallsAgreeWithOneThread) {
    const Scene s;
    fq::Localization alone = s.query;
    const std::uint64_t expected = fq::fast_result_localization__(alone, s.reference, reloc_config());
    std::vector<fq::Localization> queries(4, s.query);
    std::vector<std::uint64_t> counts(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            counts[t] = t % 2 == 0 ? fq::fast_result_localization__(queries[t], s.reference, reloc_config())
                                   : fq::fast_result_localization_with_pose__(queries[t], s.reference, reloc_config());
        });
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < 4; t += 2) {
        EXPECT_EQ(counts[t], expected);
        EXPECT_EQ(queries[t].pose().t, alone.pose().t);
    }
}

}  // namespace
