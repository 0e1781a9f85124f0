// Whole-map comparison for the map tests: every container, the header bytes and the fixed counts,
// and the link invariants every map operation must keep.
#pragma once

#include "slam/map/solution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace map_test {

// Equality is exact, without tolerance, and what is appended to each failure to name the case.
// EXPECT lets the comparison go on to further members; ASSERT guards a size before elements are
// indexed and, on failure, returns from this helper only, so the calling test continues. Pass
// compare_p3d_flags as false when one map may not have had its flags sized.
inline void expect_same_map(const Solution& a, const Solution& b, const std::string& what,
                            bool compare_p3d_flags = true) {
    EXPECT_EQ(std::memcmp(&a.map_version, &b.map_version, sizeof(MapVersion)), 0) << what;
    EXPECT_EQ(a.ranges, b.ranges) << what;
    // Cameras are compared by number alone.
    EXPECT_EQ(a.ncam(), b.ncam()) << what;
    EXPECT_EQ(a.p3ds, b.p3ds) << what;
    EXPECT_EQ(a.poses, b.poses) << what;
    ASSERT_EQ(a.velocities.size(), b.velocities.size()) << what;
    for (std::size_t k = 0; k < a.velocities.size(); ++k) EXPECT_EQ(a.velocities[k], b.velocities[k]) << what;
    ASSERT_EQ(a.imu_preintegrations.size(), b.imu_preintegrations.size()) << what;
    // Each preintegration is compared by its time; the bias and odometry ones below by their dt.
    for (std::size_t k = 0; k < a.imu_preintegrations.size(); ++k)
        EXPECT_EQ(a.imu_preintegrations[k].time, b.imu_preintegrations[k].time) << what;
    ASSERT_EQ(a.imu_bias_preintegrations.size(), b.imu_bias_preintegrations.size()) << what;
    for (std::size_t k = 0; k < a.imu_bias_preintegrations.size(); ++k)
        EXPECT_EQ(a.imu_bias_preintegrations[k].dt, b.imu_bias_preintegrations[k].dt) << what;
    // The four members share one type, so a list of member pointers can feed a single loop.
    for (const auto member : {&Solution::gyro_bias_walk, &Solution::accel_bias_walk, &Solution::gyro_biases,
                              &Solution::accel_biases}) {
        ASSERT_EQ((a.*member).size(), (b.*member).size()) << what;
        for (std::size_t k = 0; k < (a.*member).size(); ++k) EXPECT_EQ((a.*member)[k], (b.*member)[k]) << what;
    }
    ASSERT_EQ(a.odo_preintegrations.size(), b.odo_preintegrations.size()) << what;
    for (std::size_t k = 0; k < a.odo_preintegrations.size(); ++k)
        EXPECT_EQ(a.odo_preintegrations[k].dt, b.odo_preintegrations[k].dt) << what;
    EXPECT_EQ(a.p2ds, b.p2ds) << what;
    EXPECT_TRUE(a.descriptors == b.descriptors) << what;
    EXPECT_EQ(a.i2d_to_i3d, b.i2d_to_i3d) << what;
    EXPECT_EQ(a.i3d_to_i2d, b.i3d_to_i2d) << what;
    EXPECT_EQ(a.unused_inlier3d_, b.unused_inlier3d_) << what;
    EXPECT_EQ(a.fixed_poses, b.fixed_poses) << what;
    if (compare_p3d_flags) {
        EXPECT_EQ(a.p3d_flags, b.p3d_flags) << what;
    }
    EXPECT_EQ(a.keyframe_link_counts, b.keyframe_link_counts) << what;
    EXPECT_EQ(a.nb_fixed_p3ds, b.nb_fixed_p3ds) << what;
    EXPECT_EQ(a.nb_fixed_poses, b.nb_fixed_poses) << what;
    EXPECT_EQ(a.p3d_origin, b.p3d_origin) << what;
}

// The layout and link rules: ncam ranges per keyframe in camera order, runs following each other
// over all observations, and i2d_to_i3d[i] = j exactly when i is in list j.
inline void expect_consistent(const Solution& map, const std::string& what) {
    // Has to stop here on a mismatch: with no camera the required size is 0, so the loop below
    // does not run and its divisions by ncam() are not reached.
    ASSERT_EQ(map.ranges.size(), map.ncam() * map.poses.size()) << what;
    std::uint64_t end = 0;
    for (std::size_t r = 0; r < map.ranges.size(); ++r) {
        // With 2 cameras, range 3 must be pose 3 / 2 = 1 and camera 3 % 2 = 1.
        EXPECT_EQ(map.ranges[r].pose, r / map.ncam()) << what;
        EXPECT_EQ(map.ranges[r].camera, r % map.ncam()) << what;
        EXPECT_EQ(map.ranges[r].first, end) << what;
        end = map.ranges[r].end;
    }
    EXPECT_EQ(end, map.p2ds.size()) << what;
    ASSERT_EQ(map.p3ds.size(), map.i3d_to_i2d.size()) << what;
    std::size_t links = 0;
    for (std::size_t j = 0; j < map.i3d_to_i2d.size(); ++j)
        for (const std::int32_t i : map.i3d_to_i2d[j]) {
            // The cast turns a negative index into a huge value, so this one comparison refuses
            // both ends before the index is used.
            ASSERT_LT(std::size_t(i), map.i2d_to_i3d.size()) << what;
            EXPECT_EQ(map.i2d_to_i3d[i], std::int32_t(j)) << what;
            ++links;
        }
    // Takes away one for each observation that names a point. Extra back-links would wrap the
    // unsigned count to a huge value, which fails the zero check just as missing ones do.
    for (const std::int32_t j : map.i2d_to_i3d) links -= j != -1;
    EXPECT_EQ(links, 0u) << what;
    std::ostringstream sink;
    // Whatever the map's own checks print to std::cout lands in sink and stays out of the test
    // log.
    auto* saved = std::cout.rdbuf(sink.rdbuf());
    EXPECT_TRUE(map.check_size()) << what;
    EXPECT_TRUE(map.check_link()) << what;
    EXPECT_TRUE(map.check_3d_association()) << what;
    // Must come before sink is destroyed, or std::cout would keep a dangling buffer.
    std::cout.rdbuf(saved);
}

}  // namespace map_test
