// Tag detection threads under concurrent use: starts and stops on one thread, results and QR
// content read on another, frame sets delivered on a third (the suite the thread sanitizer runs).
#include "tests/sdk_slam/tag_thread_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wq::test {
namespace {

// Eight detectors run one after another while two helper threads push frames and poll the
// identifiers handed out so far. The main thread and the reader share `ids` under `idsMutex`;
// `done` ends both helpers, and `reads` shows the reader's progress. Identifiers stay listed after
// their detector stops, so the reader also queries stopped ones.
class TagThreadsConcurrency : public TagThreadFixture {};

TEST_F(TagThreadsConcurrency, StartStopAndGetFromThreeThreads) {
    startSlam();
    const TagScene scene = TagScene::twoTags();
    std::mutex idsMutex;
    std::vector<std::string> ids;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread frames([&] {
        double t = 1.0;
        while (!done) push(scene, t += 0.01);
    });
    std::thread reader([&] {
        while (!done) {
            std::vector<std::string> known;
            {
                std::lock_guard lock(idsMutex);
                // Copied so that the queries run without the lock and do not hold up the main
                // thread when it adds an identifier.
                known = ids;
            }
            for (const std::string& id : known) {
                TagDetector::getTagDetections(id);
                TagDetector::getCode(id, 0);
                ++reads;
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const bool april = round % 2 == 1;
        const std::string id = start(april ? "36h11" : "qr-code");
        ASSERT_FALSE(id.empty());
        {
            std::lock_guard lock(idsMutex);
            ids.push_back(id);
        }
        if (april) {
            EXPECT_TRUE(eventually([&] { return TagDetector::getTagDetections(id).size() == 2; }));
        }
        // Stopping waits for at least three more reads, for example from 10 to 13, so the reader
        // is active while the detector is running.
        const int before = reads.load();
        EXPECT_TRUE(eventually([&] { return reads.load() > before + 2; }));
        EXPECT_TRUE(TagDetector::stopTagDetector(id));
        EXPECT_TRUE(TagDetector::getTagDetections(id).empty());
    }
    // Both helper loops end on this flag alone, so it must be set before the joins.
    done = true;
    frames.join();
    reader.join();
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 0u);
}

}  // namespace
}  // namespace wq::test
