/*
 * Checks how CameraObs keeps its point list and its id lookup in step. Construction sorts by row
 * and then column, appending breaks that order until sort_by_p2d_y runs, and radius_search refuses
 * to work in between. Lookups by id hold in either state.
 */
#include "slam/localisation/camera_obs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using fq::CameraObs;

std::vector<Eigen::Vector2d> positions(const CameraObs::Points& points) {
    std::vector<Eigen::Vector2d> out;
    for (const auto& p : points) out.push_back(p.p2d);
    return out;
}

TEST(CameraObs, SortsByRowThenColumnAndReindexes) {
    CameraObs obs(2, {{5, 2}, {1, 2}, {3, 1}}, {50, 10, 30});
    const std::vector<Eigen::Vector2d> expected{{3, 1}, {1, 2}, {5, 2}};
    EXPECT_EQ(positions(obs.points()), expected);
    // Id 50 was given first but sorts last, so the lookup must follow the point to its new place.
    EXPECT_EQ(obs.p2d(50), Eigen::Vector2d(5, 2));
    EXPECT_EQ(obs.cam_id(), 2);

    // Appending keeps insertion order until the next sort; a repeated id adds a point and the
    // index follows the later one.
    obs.add_p2d(60, {0, 0});
    obs.add_p2d(30, {7, 1});
    EXPECT_FALSE(obs.sorted());
    EXPECT_EQ(obs.points().back().p2d, Eigen::Vector2d(7, 1));
    obs.sort_by_p2d_y();
    const std::vector<Eigen::Vector2d> resorted{{0, 0}, {3, 1}, {7, 1}, {1, 2}, {5, 2}};
    EXPECT_EQ(positions(obs.points()), resorted);
    EXPECT_EQ(obs.size(), 5u);
    EXPECT_EQ(obs.p2d(30), Eigen::Vector2d(7, 1));
    EXPECT_EQ(obs.p2d(60), Eigen::Vector2d(0, 0));
}

TEST(CameraObs, RadiusSearchIsAClosedRectangle) {
    // Half-widths 2 and 1 around (10, 10) accept x in [8, 12] and y in [9, 11]. Ids 1 and 4 lie
    // exactly on corners and count; 2, 3 and 6 each miss on one axis.
    CameraObs obs(0, {{12, 11}, {12.5, 10}, {10, 11.5}, {8, 9}, {10, 10}, {7.9, 10}}, {1, 2, 3, 4, 5, 6});
    std::vector<std::uint32_t> ids;
    for (const auto& p : obs.radius_search({10, 10}, 2, 1)) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{4, 5, 1}));  // list (row) order, both ends included
    EXPECT_TRUE(obs.radius_search({100, 100}, 2, 1).empty());
    EXPECT_TRUE(CameraObs(0).radius_search({0, 0}, 5, 5).empty());
    // The append alone clears the sorted state, so the search throws.
    obs.add_p2d(9, {10, 10});
    EXPECT_THROW(obs.radius_search({10, 10}, 2, 1), std::logic_error);
}

TEST(CameraObs, LookupsAndMalformedLists) {
    const std::vector<w::DescriptorFACD> d(1, w::DescriptorFACD(std::array<float, 16>{1.0f}));
    const CameraObs obs(1, {{4, 4}}, {8}, d);
    EXPECT_EQ(obs.descriptor(8).values[0], 1.0f);
    try {
        obs.p2d(9);
        // Reached only if the lookup returns instead of throwing.
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Map has no 2D point with id [9].");
    }
    try {
        obs.descriptor(9);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Map has no descriptor for 2D point with id [9].");
    }
    EXPECT_THROW(CameraObs(0, {{1, 1}, {2, 2}}, {1}), std::invalid_argument);
    // An explicitly empty descriptor list is refused for one point, while leaving the argument out
    // is accepted.
    EXPECT_THROW(CameraObs(0, {{1, 1}}, {1}, {}), std::invalid_argument);
}

}  // namespace
