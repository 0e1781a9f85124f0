// The three published anchor lists are read on other threads while anchors are updated (and so
// corrected) on this one; run under the thread sanitizer.
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/map/anchor3d.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The main thread alone touches the anchor, while the reader uses nothing but the published lists
// and three atomics. Those lists are the state under test, as update writes them while the getters
// run.
TEST(AnchorLists, ReadersRunDuringUpdates) {
    const Solution map = wq::test::build_map(wq::test::MapBuilderOptions{});
    const fq::Transform_<double> T(Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
                                   Eigen::Vector3d(0.01, 0.01, 0.0));
    std::vector<Eigen::Vector3d> moved;
    std::vector<int> ids;
    for (std::size_t i = 0; i < map.p3ds.size(); ++i) {
        moved.push_back(T * map.p3ds[i]);
        ids.push_back(int(i));
    }
    wq::test::BuilderFrame f =
        wq::test::builder_frame(map.cameras, moved, ids, w::PoseT(T * wq::test::builder_pose(2, 0.25), 0.2));
    for (std::size_t k = 0; k < f.feature_ids.size(); ++k) {
        f.result.matched_p3ds.push_back(moved[std::size_t(f.feature_ids[k])].cast<float>());
        f.result.i2ds.push_back(std::uint32_t(k));
    }
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 100.0, 0.0, 1);
    for (std::size_t i = 0; i < map.p3ds.size(); ++i)
        if (!map.i3d_to_i2d[i].empty()) anchor.add(map.p3ds[i], std::int32_t(i));
    anchor.finalize(map);

    std::atomic<bool> done{false};
    std::atomic<std::size_t> reads{0};
    std::atomic<std::size_t> filled{0};
    // Captures by reference, so the thread has to be joined before the atomics go out of scope.
    std::thread reader([&] {
        while (!done.load()) {
            // Three separate calls: the sizes may come from different updates, so nothing is
            // concluded from how they relate.
            const std::size_t n = w::get_pairs_obs().size() + w::getpair3d3d().size() + w::getcorrectedp3ds().size();
            reads.fetch_add(1);
            if (n > 0) filled.fetch_add(1);
        }
    });
    const LocalBase local;
    for (int k = 0; k < 4; ++k) {
        anchor.lost = true;  // the full search: every list is written
        anchor.update(map, local, f.result);
        // EXPECT rather than ASSERT matters here: an early return would destroy a joinable thread,
        // which terminates the process.
        EXPECT_FALSE(anchor.lost);
    }
    // The reader loops until it sees done, so the join would never return without this store.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    (void)filled.load();  // how many reads saw data depends on scheduling
    EXPECT_FALSE(w::getpair3d3d().empty());
}
