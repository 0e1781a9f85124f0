/*
 * Checks the stereo path from choosing camera pairs to matching points between them. Pairs are
 * picked by projecting a lattice of samples from one camera into the other, and an overlap then
 * supplies the pre-matcher that the epipolar cross matching needs. Synthetic rigs and scenes make
 * the expected pairs, scores and identifiers computable by hand. The later tests cover creation
 * from a configuration: pre-matchers are shared through a cache keyed by device and calibration,
 * point pools are new on each request, and refused requests must leave nothing behind under their
 * key.
 */
#include "slam/stereo/overlap.h"

#include "features_test_support.h"
#include "rig_fixtures.h"

#include "slam/calibration/calibration.h"
#include "slam/config/config.h"
#include "slam/geometry/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace {

using features_test::make_camera;
using features_test::calibration;
using features_test::make_ucm;
using features_test::overlap_config;
using Types = fq::CameraModelTypeCodes;

// Camera 0: 90 x 90; camera 1: the same centre moved by half a pixel, height 100 and the given
// width. Camera 0's lattice of 10 x 10 samples lands at (x + 0.5, y + 0.5).
MultiCameras half_pixel_rig(double width) {
    MultiCameras rig;
    rig.cameras.push_back(make_camera(make_ucm(Types::PINHOLE, {90, 90, 50, 50, 45, 45}, false)));
    // The height of 100 keeps all ten sample rows inside (the last lands at 90.5), so the width
    // alone sets the share.
    rig.cameras.push_back(make_camera(make_ucm(Types::PINHOLE, {width, 100, 50, 50, 45.5, 45.5}, false)));
    return rig;
}

TEST(Overlap, PairNeedsMoreThanAFifthOfTheSamples) {
    // Samples lie 10 pixels apart from 0. At width 20.5 the columns landing at 0.5 and 10.5 fit
    // and 20.5 is already outside: 2 * 10 = 20 samples, exactly a fifth and not enough. Width 30.5
    // admits a third column, 30 samples.
    EXPECT_TRUE(w::get_list_of_overlaps(half_pixel_rig(20.5)).empty());  // 20 of 100
    EXPECT_EQ(w::get_list_of_overlaps(half_pixel_rig(30.5)), (std::vector<std::pair<int, int>>{{0, 1}}));
    MultiCameras one = half_pixel_rig(90);
    one.cameras.pop_back();
    EXPECT_TRUE(w::get_list_of_overlaps(one).empty());
}

TEST(Overlap, FourCamerasKeepTheFourBestOfSixPairs) {
    // Camera k's centre is 10 k pixels to the right: the farther apart, the less overlap (one
    // sample on the shared border falls out by rounding).
    MultiCameras rig;
    // A shift of 10 pixels leaves 8 of the 10 sample columns inside and 9 of the 10 rows, since y
    // = 90 is outside. With the one border sample lost that is 8 * 9 - 1 = 71 of 100; shifts of 20
    // and 30 give 7 * 9 - 1 = 62 and 6 * 9 - 1 = 53.
    for (int k = 0; k < 4; ++k)
        rig.cameras.push_back(make_camera(make_ucm(Types::PINHOLE, {90, 90, 50, 50, 45.0 + 10 * k, 45}, false)));
    std::vector<std::pair<int, int>> pairs;
    const auto out = features_test::capture(fq::log::INFO, [&] { pairs = w::get_list_of_overlaps(rig); });
    // Best share first, with equal shares in pair order: (0, 2) and (1, 3) tie at 0.62 and the
    // earlier one takes the last place. The log still reports all six, including the two that are
    // dropped.
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {0, 2}}));
    for (const char* line : {"Overlap 0.71 %, pair 0 1", "Overlap 0.71 %, pair 1 2", "Overlap 0.71 %, pair 2 3",
                             "Overlap 0.62 %, pair 0 2", "Overlap 0.62 %, pair 1 3", "Overlap 0.53 %, pair 0 3"})
        EXPECT_EQ(features_test::count_of(out.log, line), 1) << line << "\n" << out.log;
}

TEST(Overlap, LastStereoRangeSearchesFromTheEnd) {
    const MultiCameras rig = features_test::stereo_rig(Types::PINHOLE, features_test::kPinhole752);
    const w::Overlap o(0, 1, rig.cameras[0], rig.cameras[1]);
    // Camera 0 occurs twice and its later range must win; camera 2 belongs to no side of this
    // overlap and is passed over. The two ranges returned need not agree in their first field,
    // here 1 and 0.
    const std::vector<w::Range> ranges{{0, 0, 0, 5}, {0, 1, 5, 9}, {1, 0, 9, 12}, {1, 2, 12, 20}};
    EXPECT_EQ(o.get_last_stereo_range(ranges), std::make_pair(w::Range(1, 0, 9, 12), w::Range(0, 1, 5, 9)));
    w::Overlap missing = o;
    missing.second_camera = 3;
    std::pair<w::Range, w::Range> got;
    const auto out = features_test::capture(fq::log::ERROR, [&] { got = missing.get_last_stereo_range(ranges); });
    // A camera without a range yields a default Range and one logged error instead of an
    // exception, so callers have to check for it.
    EXPECT_EQ(got.second, w::Range());
    EXPECT_EQ(features_test::count_of(out.log, "range 3 not found"), 1);
}

// Points of a random scene in both cameras of a rig, with one distinct descriptor per point;
// list 2 sorted by y.
struct OverlapScene {
    // Entry i of p1 and d1 describe the same point, as do entry k of p2 and d2; the matcher relies
    // on this pairing by index.
    w::Points2f p1, p2;
    w::Descriptors d1, d2;
    std::vector<int> truth;  // list-2 index of each list-1 point
};

// Draws points with depths from 1 to 7 until n of them project into both cameras, so every list-1
// point has a partner in list 2.
OverlapScene make_overlap_scene(const MultiCameras& rig, int n, std::uint32_t seed) {
    const fq::Transform_<double> identity;
    const CameraPose pose1 = rig.cameras[0].compose(identity), pose2 = rig.cameras[1].compose(identity);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<float> g;
    OverlapScene s;
    std::vector<std::pair<Eigen::Vector2f, int>> two;
    while (int(s.p1.size()) < n) {
        const Eigen::Vector3d X(3 * u(rng), 2 * u(rng), 4 + 3 * u(rng));
        Eigen::Vector2d a, b;
        if (!project(pose1, X, a) || !project(pose2, X, b)) continue;
        std::array<float, 16> v;
        for (float& x : v) x = g(rng);
        s.p1.push_back(a.cast<float>());
        s.d1.push_back(w::DescriptorFACD(v));
        // The list-1 index travels with the pixel, because the sort below destroys the common
        // order.
        two.emplace_back(b.cast<float>(), int(s.p1.size()) - 1);
    }
    std::stable_sort(two.begin(), two.end(), [](const auto& x, const auto& y) { return x.first.y() < y.first.y(); });
    s.truth.assign(std::size_t(n), -1);
    for (std::size_t k = 0; k < two.size(); ++k) {
        s.p2.push_back(two[k].first);
        s.d2.push_back(s.d1[std::size_t(two[k].second)]);
        // Inverts the sort: if point 5 ends up in slot 2, then truth[5] = 2.
        s.truth[std::size_t(two[k].second)] = int(k);
    }
    return s;
}

TEST(Overlap, StereoCrossMatchFindsTheTruePairs) {
    const MultiCameras rig = features_test::stereo_rig(Types::UCMXI, features_test::kUcmxi640);
    const w::Overlap o(0, 1, rig.cameras[0], rig.cameras[1]);
    const OverlapScene s = make_overlap_scene(rig, 300, 2);
    const fq::Transform_<double> identity;
    const CameraPose pose1 = rig.cameras[0].compose(identity), pose2 = rig.cameras[1].compose(identity);
    // Starts with a dummy entry to show that matches are appended and earlier contents stay: 300
    // matches give size 301, and the loop below starts at 1.
    w::CM out(1, {nullptr, nullptr});
    w::stereo_cross_match_epipolar(s.p1, s.d1, s.p2, s.d2, out, 0.99f, *o.pre_matcher,
                                   EpipolarConstraint(pose1, pose2, 1e-3));
    ASSERT_EQ(out.size(), 301u);
    for (std::size_t k = 1; k < out.size(); ++k) {
        // Matches are pointers into the point lists, so subtracting data() recovers the index. The
        // lists must therefore outlive the matches and must not reallocate.
        const auto i = std::size_t(out[k].first - s.p1.data());
        EXPECT_EQ(out[k].second - s.p2.data(), s.truth[i]);
        if (k > 1) {
            // Matches come out in list-1 order, each list-1 point at most once.
            EXPECT_LT(out[k - 1].first, out[k].first);
        }
    }
    // Two list-1 points at one position, each scoring exactly 0.6 with their true partner: at the
    // bound nothing matches; above it the lower index keeps the partner.
    w::Points2f p1{s.p1[0], s.p1[0]};
    std::array<float, 16> a{}, b{};
    // Against (1, 0, ...) the vector (3, 4, 0, ...) of length 5 scores 3 / 5 = 0.6 once lengths
    // are divided out.
    a[0] = 1;
    b[0] = 3;
    b[1] = 4;
    w::Descriptors d1{w::DescriptorFACD(a), w::DescriptorFACD(a)};
    w::Descriptors d2 = s.d2;
    d2[std::size_t(s.truth[0])] = w::DescriptorFACD(b);
    w::CM none;
    w::stereo_cross_match_epipolar(p1, d1, s.p2, d2, none, 0.6f, *o.pre_matcher, EpipolarConstraint(pose1, pose2, 1e-3));
    EXPECT_TRUE(none.empty());
    w::CM tie;
    w::stereo_cross_match_epipolar(p1, d1, s.p2, d2, tie, 0.59f, *o.pre_matcher, EpipolarConstraint(pose1, pose2, 1e-3));
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].first, p1.data());
    EXPECT_EQ(tie[0].second - s.p2.data(), s.truth[0]);
    // One descriptor fewer than points in list 1 has to throw rather than read past the end.
    d1.pop_back();
    EXPECT_THROW(w::stereo_cross_match_epipolar(p1, d1, s.p2, s.d2, tie, 0.5f, *o.pre_matcher,
                                                EpipolarConstraint(pose1, pose2, 1e-3)),
                 std::out_of_range);
}

TEST(Overlap, CacheSharesPreMatchersPerCalibrationWithFreshPools) {
    const MultiCameras rig = features_test::stereo_rig(Types::UCMXI, features_test::kUcmxi640);
    const Config config = overlap_config("cache-test", calibration(rig));
    const auto first = create_overlaps(config);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first_camera, 0u);
    EXPECT_EQ(first[0].second_camera, 1u);
    // A new pool has handed out nothing: its last identifier is still the base, and the update
    // time is -1.
    EXPECT_EQ(first[0].more_points->last_identifier(), 10000000);
    EXPECT_EQ(first[0].more_points->capacity(), 500);
    EXPECT_EQ(first[0].more_points->last_update_time(), -1.0);
    const auto second = create_overlaps(config);
    // Equal configurations share one pre-matcher object, but the pools hold changing state and
    // must stay separate between requests.
    EXPECT_EQ(second[0].pre_matcher, first[0].pre_matcher);
    EXPECT_NE(second[0].more_points, first[0].more_points);
    // Only T differs: the key differs although K(0)[0] and R(0)[0] are equal.
    const Config moved = overlap_config("cache-test", calibration(rig, 0.01f));
    EXPECT_NE(ServerOverlaps::key(moved), ServerOverlaps::key(config));
    // rfind with position 0 is a prefix test: the key starts with the device, K(0)[0] and R(0)[0],
    // so the difference has to come later in it.
    EXPECT_EQ(ServerOverlaps::key(moved).rfind("cache-test_640.000000_1.000000_", 0), 0u);
    EXPECT_NE(create_overlaps(moved)[0].pre_matcher, first[0].pre_matcher);
}

TEST(Overlap, PoolBasesFollowThePairPosition) {
    // Four cameras in a row: several pairs, pool g based at 10000000 + 2·g·size.
    MultiCameras rig;
    for (int k = 0; k < 4; ++k)
        rig.cameras.push_back(make_camera(make_ucm(Types::PINHOLE, features_test::kPinhole752), Eigen::Matrix3d::Identity(),
                                          Eigen::Vector3d(0.1 * k, 0, 0)));
    Config config = overlap_config("pool-bases", calibration(rig));
    config.more_3d_points_size = 700;
    const auto overlaps = create_overlaps(config);
    ASSERT_EQ(overlaps.size(), 4u);
    // With size 700 the bases are 10000000, 10001400, 10002800 and 10004200.
    for (std::size_t g = 0; g < overlaps.size(); ++g)
        EXPECT_EQ(overlaps[g].more_points->last_identifier(), 10000000 + 2 * int(g) * 700);
    config.device_uuid = "pool-bases-huge";
    // The last pool would start at 10000000 + 2 * 3 * 400000000 = 2410000000, beyond the 32-bit
    // int limit of 2147483647.
    config.more_3d_points_size = 400000000;
    EXPECT_THROW(create_overlaps(config), std::runtime_error);
    config.more_3d_points_size = -1;
    EXPECT_THROW(create_overlaps(config), std::runtime_error);
}

TEST(Overlap, RefusedRigsAreNotCached) {
    const MultiCameras rig = features_test::stereo_rig(Types::PINHOLE, features_test::kPinhole752);
    // Returns the exception text, or "no error" when nothing is thrown, so a missing refusal shows
    // up as a string mismatch.
    auto message = [](const Config& c) {
        try {
            create_overlaps(c);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    Config one = overlap_config("refused", calibration(rig));
    one.num_camera = 1;
    EXPECT_EQ(message(one), "Cannot create overlap with less than 2 cameras");
    Config off = overlap_config("refused", calibration(rig));
    off.enable_stereo_pre_matcher = false;
    EXPECT_EQ(message(off), "Cannot create overlap with less than 2 cameras");
    Config none = overlap_config("refused", nullptr);
    // Two cameras are claimed here, so the refusal comes from the null calibration and not from
    // the count.
    none.num_camera = 2;
    EXPECT_EQ(message(none), "Cannot create overlap with less than 2 cameras");
    // Nothing was cached under the key: a valid request builds now.
    EXPECT_EQ(create_overlaps(overlap_config("refused", calibration(rig))).size(), 1u);
    MultiCameras apart = rig;
    Eigen::Matrix3d back;
    // A half turn about y: camera 1 looks along -z, away from everything camera 0 sees.
    back << -1, 0, 0, 0, 1, 0, 0, 0, -1;
    apart.cameras[1].R = back;
    EXPECT_EQ(message(overlap_config("refused-apart", calibration(apart))), "No overlaps found");
}

}  // namespace
