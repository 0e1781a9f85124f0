/*
 * Checks a matcher that maps each cell of a first camera to a rectangle of cells in a second one,
 * then uses those rectangles to shortlist second-image points for each first-image point. Points
 * go in as two lists, the second sorted by y, and candidates come back as 16-bit indices into that
 * sorted list. The tests cover recall on random 3D points, cells with no counterpart, unusable
 * points, and the inverse lists that build() adds. Rectangles and matching work straight after
 * construction; the lists and table are read only after build().
 */
#include "slam/features/epipolar_pre_matcher.h"

#include "features_test_support.h"
#include "rig_fixtures.h"

#include "slam/geometry/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

using features_test::make_camera;
using features_test::make_ucm;
using Types = fq::CameraModelTypeCodes;

struct RigCase {
    const char* name;
    UCM::Type type;
    // The first two values serve as image width and height when random pixels are drawn.
    std::vector<double> values;
};
const RigCase kRigs[] = {{"pinhole", Types::PINHOLE, features_test::kPinhole752},
                         {"ucmxi", Types::UCMXI, features_test::kUcmxi640}};

// Points seen by both cameras at 0.2 to 15 m keep their true partner among the candidates.
TEST(EpipolarPreMatcher, TruePartnerIsAlwaysACandidate) {
    for (const RigCase& rc : kRigs) {
        SCOPED_TRACE(rc.name);
        const MultiCameras rig = features_test::stereo_rig(rc.type, rc.values);
        const EpipolarPreMatcher pm(rig.cameras[0], rig.cameras[1], 4);
        const fq::Transform_<double> identity;
        const CameraPose pose1 = rig.cameras[0].compose(identity), pose2 = rig.cameras[1].compose(identity);
        // The fixed seed gives the same point pairs on every run.
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(0, 1);
        w::Points2f p1, p2;
        while (p1.size() < 2000) {
            const Eigen::Vector2d pixel(u(rng) * rc.values[0], u(rng) * rc.values[1]);
            const double depth = 0.2 + u(rng) * 14.8;
            const w::Ray ray = pose1.normalized_ray(pixel);
            Eigen::Vector2d q;
            // A point the second camera cannot project is drawn again, so p1 and p2 stay parallel
            // and reach exactly 2000 pairs.
            if (!project(pose2, ray.origin + depth * ray.direction, q)) continue;
            p1.push_back(pixel.cast<float>());
            p2.push_back(q.cast<float>());
        }
        std::vector<std::size_t> order(p2.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Sorting p2 breaks its pairing with p1, so where[] records each partner's new position.
        // For y values 30, 10, 20, order is 1, 2, 0 and where is 2, 0, 1.
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return p2[a].y() < p2[b].y(); });
        w::Points2f sorted;
        std::vector<std::size_t> where(p2.size());
        for (std::size_t k = 0; k < order.size(); ++k) sorted.push_back(p2[order[k]]), where[order[k]] = k;
        const auto candidates = pm.preMatchRect(p1, sorted);
        // With 2000 points the limit checked below is 1,000,000 candidates in total, an average of
        // 500 per query.
        std::size_t total = 0;
        for (std::size_t i = 0; i < p1.size(); ++i) {
            const auto& c = candidates[i];
            EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
            EXPECT_NE(std::find(c.begin(), c.end(), std::int16_t(where[i])), c.end()) << i;
            total += c.size();
        }
        // The cells prune: far fewer candidates than every point.
        EXPECT_LT(total, p1.size() * p1.size() / 4);
    }
}

TEST(EpipolarPreMatcher, UnreachedCellsAndEdgeRows) {
    const UCM ucm = make_ucm(Types::PINHOLE, {40, 40, 40, 40, 20, 20});
    Eigen::Matrix3d back;
    // A half turn about the y axis: x and z change sign, and the determinant stays +1, so it is a
    // proper rotation.
    back << -1, 0, 0, 0, 1, 0, 0, 0, -1;
    // The second camera looks backwards: no ray of the first reaches it.
    const EpipolarPreMatcher away(make_camera(ucm), make_camera(ucm, back), 4);
    for (const auto& r : away.get_rects()) EXPECT_EQ(r, (EpipolarPreMatcher::BucketRect{-1, 0, -1, 0}));
    const w::Points2f one{Eigen::Vector2f(20, 20)};
    EXPECT_TRUE(away.preMatchRect(one, one)[0].empty());

    // Same camera: a cell's rectangle covers its neighbours; the last point of the last row of
    // the rectangle is a candidate, a point one row further is not.
    const EpipolarPreMatcher same(make_camera(ucm), make_camera(ucm, Eigen::Matrix3d::Identity(),
                                                                Eigen::Vector3d(0.01, 0, 0)), 4);
    // Cell (5, 5) in row-major order, the one holding the query (22, 22) below, since 22 / 4 = 5.
    const auto& r = same.get_rects()[std::size_t(5 + 5 * same.get_columns_1())];
    ASSERT_GE(r.min_row, 0);
    // Cells are 4 pixels high, so with max_row 6 this gives y = 27.5, still in row 6, while 28.5
    // falls in row 7.
    const float last_row_y = float(r.max_row * 4 + 3.5);
    const float x = float(r.min_column * 4 + 1);
    const w::Points2f p2{Eigen::Vector2f(x, float(r.min_row * 4)), Eigen::Vector2f(x + 1, last_row_y),
                         Eigen::Vector2f(x, last_row_y + 1)};
    const auto c = same.preMatchRect(w::Points2f{Eigen::Vector2f(22, 22)}, p2)[0];
    EXPECT_EQ(c, (std::vector<std::int16_t>{0, 1}));
}

TEST(EpipolarPreMatcher, BadPointsAreSkippedSafely) {
    const MultiCameras rig = features_test::stereo_rig(Types::PINHOLE, features_test::kPinhole752);
    const EpipolarPreMatcher pm(rig.cameras[0], rig.cameras[1], 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN, left of the image, and right of its 752 columns; only the fourth query is usable.
    w::Points2f p1{Eigen::Vector2f(nan, 10), Eigen::Vector2f(-5, 10), Eigen::Vector2f(800, 10),
                   Eigen::Vector2f(376, 240)};
    w::Points2f p2;
    // 32768 points sorted by y, with bad ones mixed in; those from index 32767 on take no part.
    for (int k = 0; k < 32768; ++k) p2.emplace_back(float(k % 752), float(k) * 480.0f / 32768.0f);
    // Only x is spoiled here and at 200, so the y order the search relies on still holds.
    p2[100] = Eigen::Vector2f(nan, p2[100].y());
    p2[200] = Eigen::Vector2f(-1, p2[200].y());
    p2[32767] = Eigen::Vector2f(376, 240);
    std::vector<std::vector<std::int16_t>> c;
    const auto out = features_test::capture(fq::log::WARNING, [&] { c = pm.preMatchRect(p1, p2); });
    EXPECT_EQ(features_test::count_of(out.log, "preMatchRect"), 1);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_TRUE(c[0].empty() && c[1].empty() && c[2].empty());
    EXPECT_FALSE(c[3].empty());
    for (const auto j : c[3]) EXPECT_TRUE(j >= 0 && j != 100 && j != 200);
}

TEST(EpipolarPreMatcher, FullBuildListsSortedPaddedAndInsideRectangles) {
    const UCM ucm = make_ucm(Types::PINHOLE, {80, 60, 60, 60, 40, 30});
    EpipolarPreMatcher pm(make_camera(ucm), make_camera(ucm, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1, 0, 0)), 4);
    const std::uint64_t before = pm.get_memory_size();
    pm.build();
    EXPECT_GT(pm.get_memory_size(), before);
    // The length of the longest list is also the stride of the flat table.
    const std::size_t L = pm.get_max_list_length();
    const auto& lists = pm.get_cell_lists();
    const auto& table = pm.get_cell_table();
    ASSERT_EQ(lists.size(), std::size_t(pm.get_columns_2() * pm.get_rows_2()));
    ASSERT_EQ(table.size(), lists.size() * L);
    std::size_t longest = 0, listed = 0;
    for (std::size_t c = 0; c < lists.size(); ++c) {
        const auto& list = lists[c];
        longest = std::max(longest, list.size());
        listed += list.size();
        // Finding no neighbours with a >= b means strictly increasing: 3, 7 passes, while 3, 3
        // fails as a duplicate.
        EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end());
        // Short lists are padded with -1: for L = 3, the list 4, 9 is stored as 4, 9, -1.
        for (std::size_t k = 0; k < L; ++k) EXPECT_EQ(table[c * L + k], k < list.size() ? list[k] : -1);
        // Undoes the row-major index: with 20 columns, cell 47 is column 7, row 2.
        const int column = int(c) % pm.get_columns_2(), row = int(c) / pm.get_columns_2();
        // The lists invert the rectangles, so a first-camera cell listed here must have a
        // rectangle containing this second-camera cell.
        for (const int cell1 : list) {
            const auto& r = pm.get_rects()[std::size_t(cell1)];
            EXPECT_TRUE(r.min_column <= column && column <= r.max_column && r.min_row <= row && row <= r.max_row)
                << cell1 << " in cell " << c;
        }
    }
    // The stride is at least 1, even if every list were empty.
    EXPECT_EQ(L, std::max<std::size_t>(longest, 1));
    // Keeps the loops above from passing merely because nothing was listed.
    EXPECT_GT(listed, 0u);
}

}  // namespace
