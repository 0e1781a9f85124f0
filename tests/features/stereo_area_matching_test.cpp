/*
 * Checks two area matchers on tiny hand-made point lists whose right answers can be worked out on
 * paper. One-hot descriptors settle which points look alike, leaving geometry or neighbourhood to
 * decide. The first test feeds a rectified pair to match_cross_area_epipolar_v2 and probes its row
 * limit, empty lists, NaN and a bad range; the second runs match_all_area with masks that say
 * which points are free. Results are pairs of pointers into the input lists, so those lists must
 * outlive them.
 */
#include "slam/features/stereo_area_matching.h"

#include "rig_fixtures.h"

#include <gtest/gtest.h>

namespace {

using Types = fq::CameraModelTypeCodes;

// Equal k gives identical vectors and different k gives orthogonal ones, with nothing in between.
// k indexes 16 entries unchecked, so it must stay in 0 to 15.
w::DescriptorFACD basis(int k) {
    std::array<float, 16> v{};
    v[std::size_t(k)] = 1.0f;
    return w::DescriptorFACD(v);
}

// The cameras differ only by 0.1 along x, so a scene point lands on the same row in both. With
// focal length 256, a point at depth 1 shifts by 256 * 0.1 / 1 = 25.6 columns.
w::TinEpipolarConstraint parallel_pair() {
    const UCM ucm = features_test::make_ucm(Types::PINHOLE, {640, 480, 256, 256, 320, 240});
    return {fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.05, 0, 0)), ucm,
            fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.05, 0, 0)), ucm};
}

TEST(StereoAreaMatching, RectifiedRowsMustBeStrictlyCloserThanFivePixels) {
    struct Case {
        float row2;
        float x2;
        bool matched;
    };
    // Point 1 at row 240; columns on either side (negative disparities are accepted).
    const std::vector<Case> cases = {{245.0f, 250, false}, {244.999f, 250, true}, {235.0f, 250, false},
                                     {235.001f, 350, true}, {240.0f, 600, true}};
    // Descriptors are identical, so the row gap alone decides: 245 - 240 = 5 is refused, while
    // 244.999 leaves 4.999 and passes; 235 and 235.001 mirror this from the other side.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row2);
        const w::Points2f p1{Eigen::Vector2f(300, 240)}, p2{Eigen::Vector2f(c.x2, c.row2)};
        const w::Descriptors d1{basis(0)}, d2{basis(0)};
        w::CM out;
        w::match_cross_area_epipolar_v2(p1, d1, w::Range(0, 0, 0, 1), p2, d2, w::Range(0, 1, 0, 1), out,
                                        parallel_pair(), w::PointsMatcherConfig{});
        EXPECT_EQ(out.size(), c.matched ? 1u : 0u);
    }
    const w::Points2f one{Eigen::Vector2f(300, 240)}, none;
    const w::Descriptors d{basis(0)}, no_d;
    w::CM out;
    w::match_cross_area_epipolar_v2(one, d, w::Range(0, 0, 0, 1), none, no_d, w::Range(), out, parallel_pair(),
                                    w::PointsMatcherConfig{});
    w::match_cross_area_epipolar_v2(none, no_d, w::Range(), one, d, w::Range(0, 0, 0, 1), out, parallel_pair(),
                                    w::PointsMatcherConfig{});
    EXPECT_TRUE(out.empty());
    // NaN points never match, even with a row-0 partner.
    const w::Points2f nan{Eigen::Vector2f(std::numeric_limits<float>::quiet_NaN(), 240)};
    w::match_cross_area_epipolar_v2(nan, d, w::Range(0, 0, 0, 1), one, d, w::Range(0, 0, 0, 1), out, parallel_pair(),
                                    w::PointsMatcherConfig{});
    EXPECT_TRUE(out.empty());
    // The range ends at 2 but the list holds one point: it must throw, not be clipped.
    EXPECT_THROW(w::match_cross_area_epipolar_v2(one, d, w::Range(0, 0, 0, 2), one, d, w::Range(0, 0, 0, 1), out,
                                                 parallel_pair(), w::PointsMatcherConfig{}),
                 std::out_of_range);
}

TEST(StereoAreaMatching, AllAreaTiesGoFirstAndTheLaterPointTakesAnother) {
    // Every descriptor equal: every candidate has the same neighbourhood sum, so the first free
    // one is taken; the second list-1 point then takes the next.
    const w::Points2f p1{Eigen::Vector2f(0, 0), Eigen::Vector2f(1, 0)};
    const w::Points2f p2{Eigen::Vector2f(0, 0), Eigen::Vector2f(1, 0), Eigen::Vector2f(50, 50)};
    const w::Descriptors d1{basis(0), basis(0)}, d2{basis(0), basis(0), basis(0)};
    std::vector<bool> m1{true, true}, m2{true, true, true};
    // Starting with one null pair shows that matches are appended: 1 + 2 gives size 3, and the new
    // ones begin at index 1.
    w::CM out(1, {nullptr, nullptr});
    w::match_all_area(p1, d1, m1, w::Range(0, 0, 0, 2), p2, d2, m2, w::Range(0, 0, 0, 3), out, {}, w::Ordered<1>{});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], std::make_pair(&p1[0], &p2[0]));
    EXPECT_EQ(out[2], std::make_pair(&p1[1], &p2[1]));
    // Only the second mask is consumed. Clearing p2[0] is what sends the second list-1 point on to
    // p2[1].
    EXPECT_EQ(m1, (std::vector<bool>{true, true}));
    EXPECT_EQ(m2, (std::vector<bool>{false, false, true}));

    // Neighbourhoods decide: list-2 point 0 is surrounded by seven unrelated points, point 8 has
    // list-1 point 0's neighbour (descriptor 1) next to it, so point 8 wins though 0 comes first.
    const w::Points2f q1{Eigen::Vector2f(0, 0), Eigen::Vector2f(3, 0)};
    const w::Descriptors e1{basis(0), basis(1)};
    w::Points2f q2{Eigen::Vector2f(0, 0)};
    w::Descriptors e2{basis(0)};
    for (int k = 1; k <= 7; ++k) q2.emplace_back(0.0f, float(k)), e2.push_back(basis(5));
    q2.emplace_back(100.0f, 0.0f), e2.push_back(basis(0));
    q2.emplace_back(103.0f, 0.0f), e2.push_back(basis(1));
    // The false flag keeps q1[1] from being matched, yet it still counts as the neighbour of
    // q1[0], 3 to its right, just as q2[9] sits beside q2[8].
    std::vector<bool> n1{true, false}, n2(q2.size(), true);
    w::CM got;
    w::match_all_area(q1, e1, n1, w::Range(0, 0, 0, 2), q2, e2, n2, w::Range(0, 0, 0, q2.size()), got, {},
                      w::Ordered<1>{});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, &q2[8]);

    // A single point has no neighbours: no consensus, no match.
    std::vector<bool> s1{true}, s2{true};
    w::CM single;
    // The lists are temporaries that die with this call, so only the emptiness of the result may
    // be checked, not its pointers.
    w::match_all_area(w::Points2f{p1[0]}, w::Descriptors{basis(0)}, s1, w::Range(0, 0, 0, 1), w::Points2f{p2[0]},
                      w::Descriptors{basis(0)}, s2, w::Range(0, 0, 0, 1), single, {}, w::Ordered<1>{});
    EXPECT_TRUE(single.empty());
}

}  // namespace
