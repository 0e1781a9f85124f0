#include "slam/surface/keyed_heap.h"

#include "slam/surface/fast_marching.h"
#include "slam/surface/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>

namespace {

// The fast-marching queue must give equal keys in fq::Heap's order, not only the same keys: the
// labels and arrival values depend on which of two tied pixels is accepted first. The runs grow
// the heap past the sizes where a pop takes four levels at a time and its last levels one by one,
// then drain it, and reuse the kept storage.
TEST(KeyedHeap, PopsTiesInTheOrderOfTheBinaryHeap) {
    struct Case {
        int distinct;  // key values, 0.5 apart
        int pushes;
        unsigned popOneIn;  // of the operations while pushing
    };
    const Case cases[] = {{1, 3000, 3}, {4, 100000, 3}, {50, 100000, 2}, {1000000, 60000, 4}, {3, 40, 2}};
    std::mt19937 rng(23);
    fq::KeyedHeap keyed;
    for (const Case& c : cases) {
        fq::Heap<sr::Cell> heap;
        std::uniform_int_distribution<int> value(0, c.distinct - 1);
        int pushed = 0;
        keyed.clear();
        while (pushed < c.pushes || !heap.empty()) {
            ASSERT_EQ(keyed.size(), heap.size());
            if (pushed < c.pushes && (heap.empty() || rng() % c.popOneIn != 0)) {
                const float key = float(value(rng)) * 0.5f;
                heap.emplace(pushed, 0, key);
                keyed.push(key, std::uint32_t(pushed));
                ++pushed;
            } else {
                ASSERT_EQ(keyed.topKey(), heap.top().value);
                ASSERT_EQ(keyed.topIndex(), std::uint32_t(heap.top().x))
                    << "distinct " << c.distinct << ", after " << pushed << " pushes, size " << heap.size();
                heap.pop();
                keyed.pop();
            }
        }
        EXPECT_TRUE(keyed.empty());
    }
}

// A copy (the fast-marching objects are copyable) pops what the original pops; a moved-from heap
// is empty and takes pushes again.
TEST(KeyedHeap, CopiesAndMovesKeepTheEntries) {
    std::mt19937 rng(5);
    fq::KeyedHeap heap;
    for (std::uint32_t i = 0; i < 5000; ++i) heap.push(float(rng() % 9), i);
    for (int i = 0; i < 1000; ++i) heap.pop();
    fq::KeyedHeap copy(heap);
    fq::KeyedHeap assigned;
    assigned.push(1.0f, 1);
    assigned = copy;
    fq::KeyedHeap moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    copy.push(2.0f, 7);
    EXPECT_EQ(copy.topIndex(), 7u);
    ASSERT_EQ(moved.size(), heap.size());
    ASSERT_EQ(assigned.size(), heap.size());
    while (!heap.empty()) {
        ASSERT_EQ(moved.topIndex(), heap.topIndex());
        ASSERT_EQ(assigned.topIndex(), heap.topIndex());
        heap.pop();
        moved.pop();
        assigned.pop();
    }
}

}  // namespace
