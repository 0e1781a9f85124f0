// RingQueue against std::deque: the same items in the same order through pushes, pops, clears and
// growth while the ring is wrapped, and a removed item is released at once.
#include "slam/impl/threads/ring_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>

namespace {

TEST(RingQueue, SameItemsAsADequeAndRemovedItemsAreReleased) {
    w::RingQueue<std::shared_ptr<int>> ring;
    std::deque<std::shared_ptr<int>> deque;
    std::mt19937 rng(7);
    int next = 0;
    std::size_t longest = 0;
    for (int step = 0; step < 20000; ++step) {
        // Phases of filling and draining, so that the ring grows while its front is anywhere in
        // its array and then wraps through it.
        const bool filling = (step / 500) % 2 == 0;
        const unsigned action = rng() % 100;
        if (action < (filling ? 45u : 8u)) {
            for (int n = int(rng() % 6); n >= 0; --n) {
                auto item = std::make_shared<int>(next++);
                deque.push_back(item);
                if (n % 2)
                    ring.push_back(item);
                else
                    ring.push_back(std::move(item));
            }
        } else if (action < 98) {
            if (deque.empty()) continue;
            const std::weak_ptr<int> front = deque.front();
            ASSERT_EQ(ring.front(), deque.front()) << step;
            ring.pop_front();
            deque.pop_front();
            ASSERT_TRUE(front.expired()) << "a popped item is still held, step " << step;
        } else {
            std::vector<std::weak_ptr<int>> held(deque.begin(), deque.end());
            ring.clear();
            deque.clear();
            for (const auto& w : held) ASSERT_TRUE(w.expired()) << "a cleared item is still held";
        }
        ASSERT_EQ(ring.size(), deque.size()) << step;
        longest = std::max(longest, deque.size());
        ASSERT_EQ(ring.empty(), deque.empty()) << step;
        for (std::size_t i = 0; i < deque.size(); ++i) ASSERT_EQ(ring[i], deque[i]) << step << " at " << i;
    }
    EXPECT_GT(longest, 256u) << "the ring grew several times";
}

}  // namespace
