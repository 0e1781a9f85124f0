// Relocalisation of real frames on a map of the EuRoC excerpt built by the host coordinator: the
// frames after the map's, from an identity prediction, on the local keyframes and on the
// vocabulary index's candidates, against the ground-truth poses the frames were posed at.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/core/rotation_stats.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/vezuzovizaze_test_access.h"
#include "tests/support/euroc_mapping.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace {

using namespace wq::test;
using Access = VezuzovizazeTestAccess;

struct Outcome {
    std::size_t tried = 0, with_mode = 0, accurate = 0;
    double worst_position = 0.0, worst_angle_deg = 0.0;
};

// Frames 60-94 relocalised one by one; with `vocabulary` the local keyframes are emptied first.
Outcome relocalise(Vezuzovizaze& mapping, const std::vector<ResultLoc>& frames, int mode, bool vocabulary) {
    Outcome o;
    for (std::size_t i = 60; i < frames.size(); ++i) {
        ResultLoc r = frames[i];
        const w::PoseT truth = r.pose;
        r.pose = w::PoseT(fq::Transform_<double>(), truth.time);
        r.nb_inliers = 0;
        if (vocabulary) Access::local_keyframes(mapping).clear();
        LocalBase local;
        ++o.tried;
        if (!mapping.call_reloc(r, local) || r.reloc_mode != mode) continue;
        ++o.with_mode;
        const double position = (r.pose.t - truth.t).norm();
        const double angle = w::geodesic_distance(r.pose.R, truth.R) / std::sqrt(2.0) * 180.0 / M_PI;
        o.worst_position = std::max(o.worst_position, position);
        o.worst_angle_deg = std::max(o.worst_angle_deg, angle);
        if (position <= 0.05 && angle <= 1.0) ++o.accurate;
    }
    return o;
}

struct EurocRelocalization : ::testing::Test {
    MappingFeed data;
    void SetUp() override {
        const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
        ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
        data = load_mapping_feed(mav0, 1, true);
        ASSERT_EQ(data.frames.size(), 95u);
    }
    void build(Vezuzovizaze& mapping) {
        feed(mapping, std::vector<ResultLoc>(data.frames.begin(), data.frames.begin() + 60), data.config, 4);
        ASSERT_GE(mapping.get_solution().poses.size(), 5u);
    }
};

TEST_F(EurocRelocalization, OnTheLocalKeyframes) {
    Vezuzovizaze mapping(data.config);
    build(mapping);
    ASSERT_FALSE(mapping.get_local_keyframes().empty());
    const Outcome o = relocalise(mapping, data.frames, 1, false);
    std::cout << "EuRoC relocalisation on the local keyframes: " << o.with_mode << " of " << o.tried
              << " with code 1, " << o.accurate << " within 5 cm and 1 deg; worst " << o.worst_position << " m, "
              << o.worst_angle_deg << " deg" << std::endl;
    EXPECT_EQ(o.tried, 35u);
    EXPECT_GE(o.accurate, 30u);
}

TEST_F(EurocRelocalization, OnTheVocabularyCandidates) {
    MappingServices services = default_mapping_services();
    services.make_loop_closure_manager = [](fq::descriptors::DescriptorsIndexManagerInterface&, const Solution&,
                                            const Config&, bool, const MappingServices&) {
        return std::make_unique<mapping_test::PreparedLoopClosure>();
    };
    ASSERT_TRUE(services.make_index_manager);
    ASSERT_TRUE(services.make_loop_detector);
    Vezuzovizaze mapping(data.config, services);
    build(mapping);
    // The index worker takes the submitted keyframes in its own time: index the whole map now.
    Access::rebuild_indexes(mapping);
    const Outcome o = relocalise(mapping, data.frames, 4, true);
    std::cout << "EuRoC relocalisation on vocabulary candidates: " << o.with_mode << " of " << o.tried
              << " with code 4, " << o.accurate << " within 5 cm and 1 deg; worst " << o.worst_position << " m, "
              << o.worst_angle_deg << " deg" << std::endl;
    EXPECT_EQ(o.tried, 35u);
    EXPECT_GE(o.with_mode, 25u);
    EXPECT_GE(o.accurate, 25u);
}

}  // namespace
