#include "slam/loopclosure/descriptors_index_manager.h"

#include "place_fixtures.h"
#include "tests/support/hang_guard.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"

#include "slam/coordinator/default_services.h"
#include "slam/map/solution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using fq::descriptors::DescriptorList;
using fq::descriptors::DescriptorLists;
using fq::descriptors::DescriptorsIndex;
using fq::descriptors::DescriptorsIndexManager;
using fq::descriptors::KeyframeDescriptor;
using wq::test::votes_for;

// A result told apart by its link_seq.
ResultLoc tagged(std::uint64_t tag) {
    ResultLoc loc;
    loc.link_seq = tag;
    return loc;
}

// Records every emission of keyframes_indexed as (row, tag) lists. With hold() set, the update
// thread stops inside its emission until release(): it is then between two steps. Declared before
// the manager, so that the manager's thread has ended before the recorder goes.
class Recorder {
public:
    void attach(DescriptorsIndexManager& manager) {
        manager.keyframes_indexed.connect([this](const DescriptorsIndexManager::IndexedKeyframes& rows) {
            std::unique_lock lock(mutex);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> step;
            for (const auto& [row, loc] : rows) step.emplace_back(row, loc.link_seq);
            steps.push_back(step);
            ++held_count;
            changed.notify_all();
            changed.wait(lock, [this] { return !holding; });
        });
    }

    void hold() {
        const std::lock_guard lock(mutex);
        holding = true;
        held_count = 0;
    }
    void release() {
        const std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // Waits until the update thread sits in a held emission.
    bool wait_held() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wq::test::kHangGuard, [this] { return held_count > 0; });
    }
    // Waits until some emission holds the row.
    bool wait_row(std::uint64_t row) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wq::test::kHangGuard, [&] {
            for (const auto& step : steps)
                for (const auto& entry : step)
                    if (entry.first == row) return true;
            return false;
        });
    }
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> all() {
        const std::lock_guard lock(mutex);
        return steps;
    }
    // The emissions that added rows.
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> non_empty() {
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> out;
        for (auto& step : all())
            if (!step.empty()) out.push_back(step);
        return out;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int held_count = 0;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> steps;
};

using Step = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(DescriptorsIndexManager, SynchronousSubmissionIsIndexedBeforeItReturns) {
    Recorder recorder;
    DescriptorsIndexManager manager(false);
    recorder.attach(manager);
    EXPECT_EQ(manager.nb_keyframes(), 0);
    EXPECT_TRUE(manager.find_nearest_keyframes(votes_for(1, 3), 5).empty());

    manager.submit_keyframe_descriptors(votes_for(1, 3), tagged(11));
    EXPECT_EQ(manager.nb_keyframes(), 1);
    manager.submit_keyframe_descriptors(votes_for(2, 3), tagged(12));
    EXPECT_EQ(manager.nb_keyframes(), 2);
    EXPECT_EQ(recorder.all(), (std::vector<Step>{{{0, 11}}, {{1, 12}}}));

    const auto nearest = manager.find_nearest_keyframes(votes_for(2, 1), 1);
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_EQ(nearest[0], (std::pair<std::uint64_t, float>{1, 0.0f}));
    EXPECT_EQ(manager.find_nearest_keyframes(std::uint64_t(0), 2)[1], (std::pair<std::uint64_t, float>{1, 2.0f}));
    // Direct access under the index lock.
    EXPECT_EQ(manager.with_index([](const DescriptorsIndex& index) { return index.nb_keyframes; }), 2);
}

TEST(DescriptorsIndexManager, AsynchronousSubmissionsWaitForTheNextStepInOrder) {
    Recorder recorder;
    DescriptorsIndexManager manager(true);
    recorder.attach(manager);
    manager.submit_keyframe_descriptors(votes_for(1, 3), tagged(1));
    ASSERT_TRUE(recorder.wait_row(0));

    // Hold the update thread in its next emission, then queue three keyframes.
    recorder.hold();
    manager.submit_keyframe_descriptors(votes_for(2, 3), tagged(2));
    ASSERT_TRUE(recorder.wait_held());  // the step of tag 2 (or an empty one before it) is held
    const int before = manager.nb_keyframes();
    manager.submit_keyframe_descriptors(votes_for(3, 3), tagged(3));
    manager.submit_keyframe_descriptors(votes_for(4, 3), tagged(4));
    // The submissions returned at once; a query in between sees the index without them.
    EXPECT_EQ(manager.nb_keyframes(), before);
    EXPECT_EQ(before, 2);
    recorder.release();
    ASSERT_TRUE(recorder.wait_row(3));
    EXPECT_EQ(manager.nb_keyframes(), 4);

    // The held step ended the submissions made meanwhile in one later step, in submission order.
    const std::vector<Step> steps = recorder.non_empty();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front(), (Step{{0, 1}}));
    EXPECT_EQ(steps.back(), (Step{{2, 3}, {3, 4}}));
    const auto nearest = manager.find_nearest_keyframes(votes_for(4, 2), 1);
    EXPECT_EQ(nearest[0].first, 3u);
}

// The keyframe histograms of a map, written out from its ranges.
DescriptorLists lists_of(const Solution& map) {
    DescriptorLists lists(map.poses.size());
    for (const w::Range& range : map.ranges)
        for (std::uint64_t i = range.first; i < range.end; ++i)
            lists[range.pose].push_back(Eigen::Map<const fq::descriptors::Descriptor>(map.descriptors[i].values.data()));
    return lists;
}

TEST(DescriptorsIndexManager, ResetGivesOneRowPerKeyframeOfTheMap) {
    wq::test::MapBuilderOptions options;
    options.keyframes = 6;
    const Solution map = wq::test::build_map(options);
    const DescriptorsIndex reference(lists_of(map));
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        Recorder recorder;
        DescriptorsIndexManager manager(asynchronous);
        recorder.attach(manager);
        manager.submit_keyframe_descriptors(votes_for(9, 2), tagged(1));
        ASSERT_TRUE(recorder.wait_row(0));

        manager.reset(map);
        ASSERT_EQ(manager.nb_keyframes(), 6);
        manager.with_index([&](const DescriptorsIndex& index) {
            EXPECT_EQ(index.keyframe_descriptors.topRows(6), reference.keyframe_descriptors);
        });
        manager.submit_keyframe_descriptors(votes_for(9, 2), tagged(2));
        ASSERT_TRUE(recorder.wait_row(6));
        EXPECT_EQ(recorder.non_empty().back(), (Step{{6, 2}}));
        EXPECT_EQ(manager.find_nearest_keyframes(votes_for(9, 1), 1)[0].first, 6u);

        // An empty map gives an empty index.
        manager.reset(Solution());
        EXPECT_EQ(manager.nb_keyframes(), 0);
        EXPECT_TRUE(manager.find_nearest_keyframes(votes_for(9, 1), 3).empty());
    }
}

TEST(DescriptorsIndexManager, ResetSkipsKeyframesWithoutRangeAndRefusesRangesOutsideTheMap) {
    Solution map;
    for (int i = 0; i < 4; ++i) map.add(Eigen::Vector2f(1.0f, 1.0f), w::DescriptorFACD(std::array<float, 16>{float(i + 1)}));
    // Keyframe 0: points 0-1; keyframe 1: a range without points; keyframe 2: no range;
    // keyframe 3: points 2-3 over two cameras.
    map.ranges = {w::Range(0, 0, 0, 2), w::Range(1, 0, 2, 2), w::Range(3, 0, 2, 3), w::Range(3, 1, 3, 4)};
    DescriptorsIndexManager manager(false);
    manager.reset(map);
    ASSERT_EQ(manager.nb_keyframes(), 3);
    manager.with_index([&](const DescriptorsIndex& index) {
        EXPECT_TRUE(index.keyframe_descriptors.row(1).isZero(0.0f));
        DescriptorList last;
        for (int i = 2; i < 4; ++i) last.push_back(Eigen::Map<const fq::descriptors::Descriptor>(map.descriptors[std::size_t(i)].values.data()));
        EXPECT_EQ(KeyframeDescriptor(index.keyframe_descriptors.row(2)), index.compute_keyframe_descriptor(last));
    });

    map.ranges.push_back(w::Range(4, 0, 3, 9));
    EXPECT_THROW(manager.reset(map), std::out_of_range);
    EXPECT_EQ(manager.nb_keyframes(), 3);
}

TEST(DescriptorsIndexManager, ResetDiscardsTheEntriesStillQueued) {
    wq::test::MapBuilderOptions options;
    options.keyframes = 4;
    const Solution map = wq::test::build_map(options);
    Recorder recorder;
    DescriptorsIndexManager manager(true);
    recorder.attach(manager);
    recorder.hold();
    manager.submit_keyframe_descriptors(votes_for(5, 2), tagged(1));
    ASSERT_TRUE(recorder.wait_held());
    manager.submit_keyframe_descriptors(votes_for(6, 2), tagged(2));  // queued behind the held step

    // reset stops the thread, which leaves its held emission only when released; the delay lets
    // it see the stop first, with tag 2 still queued (released earlier, tag 2 is indexed into the
    // old index: the rows after reset are the same either way).
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        recorder.release();
    });
    manager.reset(map);
    releaser.join();
    manager.submit_keyframe_descriptors(votes_for(7, 2), tagged(3));
    ASSERT_TRUE(recorder.wait_row(4));
    EXPECT_EQ(manager.nb_keyframes(), 5);
    for (const Step& step : recorder.all())
        for (const auto& [row, tag] : step)
            if (tag == 2) {
                EXPECT_LT(row, 4u) << "a discarded entry was appended after the rebuilt rows";
            }
    EXPECT_EQ(recorder.non_empty().back(), (Step{{4, 3}}));
}

TEST(DescriptorsIndexManager, QueriesOfUnknownRowsThrowWithTheLockReleased) {
    DescriptorsIndexManager manager(true);
    try {
        (void)manager.find_nearest_keyframes(std::uint64_t(3), 1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Unknown keyframe [3] in index.");
    }
    EXPECT_EQ(manager.nb_keyframes(), 0);  // would block on a lock left held
}

TEST(DescriptorsIndexManager, AFailedUpdateIsLoggedAndTheThreadGoesOn) {
    Recorder recorder;
    std::atomic<bool> fail{true};
    DescriptorsIndexManager manager(true);
    recorder.attach(manager);
    manager.keyframes_indexed.connect([&](const DescriptorsIndexManager::IndexedKeyframes& rows) {
        if (!rows.empty() && fail.exchange(false)) throw std::runtime_error("slot failure");
    });
    wq::test::SlamConsoleCapture console(fq::log::ERROR);
    manager.submit_keyframe_descriptors(votes_for(1, 2), tagged(1));
    ASSERT_TRUE(recorder.wait_row(0));
    ASSERT_TRUE(wq::test::eventually([&] { return !fail.load(); }));
    manager.submit_keyframe_descriptors(votes_for(2, 2), tagged(2));
    ASSERT_TRUE(recorder.wait_row(1));
    EXPECT_EQ(manager.nb_keyframes(), 2);
    EXPECT_NE(console.text().find("slot failure"), std::string::npos);
}

TEST(DescriptorsIndexManager, DestroyingAWaitingManagerReturns) {
    for (int i = 0; i < 20; ++i) {
        DescriptorsIndexManager manager(true);
        manager.submit_keyframe_descriptors(votes_for(i, 2), tagged(1));
    }
    // Destroyed while its first step may still run, or while it waits on its wake.
    Recorder recorder;
    DescriptorsIndexManager manager(true);
    recorder.attach(manager);
    manager.submit_keyframe_descriptors(votes_for(1, 2), tagged(1));
    ASSERT_TRUE(recorder.wait_row(0));
}

// Readers query by descriptors and by stored row while the update thread appends: every answer
// comes from a complete index (the thread-sanitizer build checks the locking).
TEST(DescriptorsIndexManager, ConcurrentQueriesDuringUpdates) {
    constexpr int kKeyframes = 120;
    Recorder recorder;
    DescriptorsIndexManager manager(true);
    recorder.attach(manager);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 rng(std::uint32_t(100 + t));
            int seen = 0;
            while (!done) {
                const DescriptorList query = wq::test::random_units(rng, 30);
                const auto by_descriptors = manager.find_nearest_keyframes(query, 5);
                const int now = manager.nb_keyframes();
                if (now < seen || int(by_descriptors.size()) > std::min(5, now)) ++failures;
                seen = now;
                if (now > 0) {
                    const auto by_row = manager.find_nearest_keyframes(std::uint64_t(now - 1), 3);
                    if (by_row.empty() || by_row[0].second != 0.0f) ++failures;
                }
            }
        });
    }
    std::mt19937 rng(7);
    for (int i = 0; i < kKeyframes; ++i) manager.submit_keyframe_descriptors(wq::test::random_units(rng, 40), tagged(std::uint64_t(i)));
    const bool all = recorder.wait_row(kKeyframes - 1);
    done = true;
    for (std::thread& r : readers) r.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(manager.nb_keyframes(), kKeyframes);
    std::uint64_t next = 0;
    for (const Step& step : recorder.non_empty())
        for (const auto& [row, tag] : step) {
            EXPECT_EQ(row, next);
            EXPECT_EQ(tag, next);
            ++next;
        }
}

}  // namespace

namespace {

fq::descriptors::KeyframeDescriptors as_arrays(const DescriptorList& list) {
    fq::descriptors::KeyframeDescriptors arrays;
    for (const auto& d : list) {
        std::array<float, 16> a{};
        for (int i = 0; i < 16; ++i) a[std::size_t(i)] = d[i];
        arrays.push_back(a);
    }
    return arrays;
}

// The coordinators reach the manager through the mapping seam.
TEST(DescriptorsIndexManager, ServesTheMappingSeam) {
    const MappingServices services = default_mapping_services();
    ASSERT_TRUE(services.make_index_manager);
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "replay");
        std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface> seam = services.make_index_manager(live);
        auto* manager = dynamic_cast<DescriptorsIndexManager*>(seam.get());
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->is_asynchronous(), live);

        seam->init({as_arrays(votes_for(1, 3)), as_arrays(votes_for(2, 3)), as_arrays(votes_for(3, 3))});
        EXPECT_EQ(manager->nb_keyframes(), 3);
        seam->submit_keyframe_descriptors(as_arrays(votes_for(4, 3)), tagged(1));
        ASSERT_TRUE(wq::test::eventually([&] { return manager->nb_keyframes() == 4; }));
        const auto nearest = seam->find_nearest_keyframes(as_arrays(votes_for(2, 1)), 2);
        ASSERT_EQ(nearest.size(), 2u);
        EXPECT_EQ(nearest[0], (std::pair<std::uint32_t, double>{1, 0.0}));
        EXPECT_EQ(nearest[1].second, 2.0);
        seam->init({});
        EXPECT_EQ(manager->nb_keyframes(), 0);
        seam->destroy();
    }
}

}  // namespace
