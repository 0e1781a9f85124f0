// The legacy front end in the main loop with its real localisation engine and coordinator on the
// EuRoC excerpt's images, with the synchronous and the parallel mapping adapter.
#include "slam/frontend/algo1.h"
#include "slam/frontend/mapping_adapters.h"
#include "tests/support/euroc_slam_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace {

// Data every machine has: missing is a failure, not a skip.
std::filesystem::path euroc_mav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }

TEST(Algo1Euroc, VisualOnlyLocalisesEveryFrameAfterTheFirstKeyframe) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    const wq::test::EurocGroundTruth truth = wq::test::EurocGroundTruth::read(euroc_mav0());
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel mapping" : "synchronous mapping");
        Config config = wq::test::euroc_session_config(wq::test::read_euroc_rig(euroc_mav0()), false);
        config.parallel_mapping = parallel;
        Algo1 algo(config);
        // The replay hands frames out as fast as they are processed: the parallel worker is given
        // the time to finish each job so that the outcome does not depend on the threads' pace.
        std::function<void()> settle;
        if (parallel) settle = [&algo] { dynamic_cast<AsynchronousMapping&>(algo.get_adapter()).wait_for_mapping(); };
        const wq::test::SlamRunReport r = wq::test::run_front_end(euroc_mav0(), config, algo, settle, settle);
        ASSERT_EQ(r.frames.size(), 95u);
        ASSERT_EQ(r.keyframe_calls.size(), r.frames.size());
        std::size_t first_keyframe = 0;
        while (first_keyframe < r.keyframe_calls.size() && !r.keyframe_calls[first_keyframe]) ++first_keyframe;
        const double ate = wq::test::trajectory_error(r, truth);
        std::cout << (parallel ? "parallel" : "synchronous") << ": first keyframe at frame " << first_keyframe
                  << ", first localised " << r.first_localized() << ", keyframes " << r.keyframe_poses.size()
                  << ", points " << r.points << ", ATE " << ate * 100.0 << " cm" << std::endl;
        ASSERT_LT(first_keyframe, 10u);
        for (std::size_t i = first_keyframe + 1; i < r.frames.size(); ++i)
            EXPECT_TRUE(r.frames[i].localized) << "frame " << i;
        EXPECT_EQ(r.reboots, 0);
        EXPECT_LE(ate, 0.01);
    }
}

}  // namespace
