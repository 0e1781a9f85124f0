// The mixed-mode loop on the EuRoC excerpt: a test-side device localises each frame against the
// local map the module last published, and the module starts and keeps the map from its results.
#include "slam/coordinator/simple_map.h"

#include "tests/support/euroc_mapping.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {

using namespace wq::test;

TEST(MappingEuroc, MixedModeLoop) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    MappingFeed data = load_mapping_feed(mav0, 1, true);
    ASSERT_EQ(data.frames.size(), 95u);
    // The excerpt's features were detected with a target of 500 per camera (about 500 each): the
    // module's feature band follows the detector the device runs.
    data.config.loc_detection.target = 500;
    SimpleMap module(data.config);
    const MixedModeRun run = run_mixed_mode(module, data.frames, data.config);
    ASSERT_EQ(run.published.size(), 95u);

    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(run.published[i], 0u) << "result " << i + 1;
    EXPECT_EQ(run.published[6], 2u) << "the 7th result starts the map";
    std::size_t new_map = 0, min_points = SIZE_MAX, localised = 0;
    for (std::size_t i = 7; i < run.published.size(); ++i) {
        if (run.published[i] == 3) ++new_map;
        if (run.localised[i]) ++localised;
    }
    for (std::size_t i = 6; i < run.published.size(); ++i) min_points = std::min(min_points, run.local_points[i]);
    const double worst = *std::max_element(run.position_errors.begin(), run.position_errors.end());
    const std::size_t after = run.published.size() - 7;
    std::cout << "EuRoC mixed loop: " << new_map << " of " << after << " results after the start answered "
              << "NEW_MAP, " << localised << " localised by the device, " << module.solution().poses.size()
              << " keyframes, local maps of at least " << min_points << " points, device poses within " << worst
              << " m of the truth" << std::endl;
    EXPECT_GE(double(new_map), 0.8 * double(after));
    EXPECT_GE(min_points, 100u);
    EXPECT_LE(worst, 0.05);
    const std::uint64_t n = module.get_nb_local_bases();
    EXPECT_EQ(n, 95u);
    EXPECT_EQ(module.local_base.local_map.link_seq, n);
    EXPECT_EQ(module.local_base.local_map.link_handle, n - 1);
}

}  // namespace
