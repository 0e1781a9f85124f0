// Shared pieces of the mapping tests: a builder-rig configuration, map snapshots compared table by
// table, and counting fakes of the mapping services.
#pragma once

#include "slam/mapping/mapping_services.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mapping_test {

// The presets for a rig of `cameras` builder cameras (640 x 480).
inline Config builder_config(int cameras = 2) {
    Config c;
    c.num_camera = cameras;
    c.set_default_vslam_config(1.0, 1.0);
    c.update_resolution(wq::test::kBuilderWidth, wq::test::kBuilderHeight);
    c.parallel_mapping = false;
    return c;
}

// The coordinator tests' settings on builder maps: no IMU fusion, stereo overlap, point refinement
// or extra stereo points; a frame localises with 5 inliers.
inline Config coordinator_config() {
    Config c = builder_config();
    c.enable_imu_fusion = false;
    c.use_overlapping_stereo = false;
    c.use_refine_p3d = false;
    c.more_3d_points_size = 0;
    c.min_inlier_to_be_localized = 5;
    return c;
}

// Every table keyframe insertion appends to or restores.
struct MapSnapshot {
    std::vector<w::Range> ranges;
    Solution::P3ds p3ds;
    w::Poses poses;
    Solution::P2ds p2ds;
    std::vector<std::array<float, 16>> descriptors;
    std::vector<std::int32_t> i2d_to_i3d;
    std::vector<std::vector<std::int32_t>> i3d_to_i2d;
    std::set<std::int32_t> fixed_poses;
    std::vector<std::int32_t> link_counts;
    std::size_t velocities = 0, imu = 0, imu_bias = 0, odo = 0;
    std::vector<std::map<std::int32_t, PoseGraph::PointSet>> graph;

    MapSnapshot(const Solution& m, const PoseGraph& g)
        : ranges(m.ranges), p3ds(m.p3ds), poses(m.poses), p2ds(m.p2ds), i2d_to_i3d(m.i2d_to_i3d),
          i3d_to_i2d(m.i3d_to_i2d), fixed_poses(m.fixed_poses), link_counts(m.keyframe_link_counts),
          velocities(m.velocities.size()), imu(m.imu_preintegrations.size()),
          imu_bias(m.imu_bias_preintegrations.size()), odo(m.odo_preintegrations.size()), graph(g.graph) {
        for (const auto& d : m.descriptors) descriptors.push_back(d.values);
    }
};

inline void expect_same(const MapSnapshot& a, const MapSnapshot& b) {
    EXPECT_EQ(a.ranges, b.ranges);
    EXPECT_TRUE(a.p3ds == b.p3ds);
    ASSERT_EQ(a.poses.size(), b.poses.size());
    for (std::size_t k = 0; k < a.poses.size(); ++k) {
        EXPECT_TRUE(a.poses[k].t == b.poses[k].t) << "poses[" << k << "].t";
        EXPECT_TRUE(a.poses[k].R == b.poses[k].R) << "poses[" << k << "].R";
    }
    EXPECT_TRUE(a.p2ds == b.p2ds);
    EXPECT_EQ(a.descriptors, b.descriptors);
    EXPECT_EQ(a.i2d_to_i3d, b.i2d_to_i3d);
    EXPECT_EQ(a.i3d_to_i2d, b.i3d_to_i2d);
    EXPECT_EQ(a.fixed_poses, b.fixed_poses);
    EXPECT_EQ(a.link_counts, b.link_counts);
    EXPECT_EQ(a.velocities, b.velocities);
    EXPECT_EQ(a.imu, b.imu);
    EXPECT_EQ(a.imu_bias, b.imu_bias);
    EXPECT_EQ(a.odo, b.odo);
    EXPECT_EQ(a.graph, b.graph);
}

// Services whose optimisations only count their calls (and keep the last configuration).
struct CountingServices {
    std::map<std::string, int> calls;
    Config last_config;

    MappingServices make() {
        MappingServices s;
        auto count = [this](const char* name) {
            return [this, name](Solution&, const Config& c, const PoseGraph&, std::atomic<bool>&) {
                ++calls[name];
                last_config = c;
            };
        };
        s.optimise_incremental = count("vision");
        s.optimise_incremental_with_inertial = count("inertial");
        s.optimise_incremental_with_inertial_bias_pre_int = [this](Solution&, const Config& c, const PoseGraph&) {
            ++calls["bias"];
            last_config = c;
        };
        auto objects = [this](const char* name) {
            return [this, name](Solution&, const Config& c, const PoseGraph&, ConstraintObjects&,
                                std::atomic<bool>&) {
                ++calls[name];
                last_config = c;
            };
        };
        s.optimise_incremental_chessboard = objects("chessboard");
        s.optimise_incremental_tag = objects("tag");
        return s;
    }
    int total() const {
        int n = 0;
        for (const auto& [name, c] : calls) n += c;
        return n;
    }
};

// A localised result at keyframe position k of a builder map (step 0.1): every feature matched to
// the point it shows, with its inlier ranges.
inline ResultLoc matched_frame(const Solution& map, double k) {
    std::vector<int> ids(map.p3ds.size());
    for (std::size_t j = 0; j < ids.size(); ++j) ids[j] = int(j);
    wq::test::BuilderFrame f = wq::test::builder_frame(
        map.cameras, {map.p3ds.begin(), map.p3ds.end()}, ids,
        w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(k * 0.1, 0, 0)), k * 0.1));
    ResultLoc& r = f.result;
    for (const w::Range& range : r.ranges) {
        const std::size_t first = r.i3ds.size();
        for (std::uint64_t j = range.first; j < range.end; ++j) {
            r.i3ds.push_back(std::uint32_t(f.feature_ids[j]));
            r.i2ds.push_back(std::uint32_t(j));
        }
        r.inlier_ranges.emplace_back(0, range.camera, first, r.i3ds.size());
    }
    r.nb_inliers = r.i3ds.size();
    r.map_initialized = 1;
    return r;
}

}  // namespace mapping_test
