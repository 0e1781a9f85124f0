/*
 * Calls create_overlaps from eight threads with one configuration and requires the pre_matcher
 * pointers they get to be equal.
 */
#include "slam/stereo/overlap.h"

#include "rig_fixtures.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Concurrent first requests of one key: one build, shared by all.
TEST(Overlap, ThreadsOnANewKeyShareOneBuild) {
    const MultiCameras rig = features_test::stereo_rig(fq::CameraModelTypeCodes::PINHOLE, features_test::kPinhole752);
    const Config config = features_test::overlap_config("threads", features_test::calibration(rig));
    // Sized up front, so a thread writes just its own element without a lock, and the joins come
    // before the reads.
    std::vector<std::shared_ptr<EpipolarPreMatcher>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < got.size(); ++k)
        threads.emplace_back([&, k] { got[k] = create_overlaps(config).at(0).pre_matcher; });
    for (auto& t : threads) t.join();
    for (const auto& p : got) EXPECT_EQ(p, got[0]);
}

}  // namespace
