// The seeds of a session: the same seed gives the same seeds in the same order, successive seeds
// of a stream differ, streams do not shift one another, and concurrent draws give out each seed
// of the sequence once.
#include "slam/core/seed_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

using w::SeedSource;
using w::SeedStream;

std::vector<std::uint32_t> draw(SeedSource& source, SeedStream stream, std::size_t n) {
    std::vector<std::uint32_t> seeds;
    for (std::size_t i = 0; i < n; ++i) seeds.push_back(source.next(stream));
    return seeds;
}

TEST(SeedSource, SameSeedRepeatsAndStreamsStayApart) {
    SeedSource a, b;
    const auto first = draw(a, SeedStream::bias_walk, 1000);
    EXPECT_EQ(std::set<std::uint32_t>(first.begin(), first.end()).size(), first.size());
    // b draws another stream first: its bias-walk seeds are a's all the same.
    const auto trees = draw(b, SeedStream::patch_trees, 7);
    EXPECT_EQ(draw(b, SeedStream::bias_walk, 1000), first);
    EXPECT_EQ(std::count(first.begin(), first.end(), trees.front()), 0);

    SeedSource other(SeedSource::kDefaultSeed + 1);
    EXPECT_NE(draw(other, SeedStream::bias_walk, 1000), first);
}

TEST(SeedSource, ConcurrentDrawsShareOneSequence) {
    constexpr std::size_t threads = 4, each = 2000;
    SeedSource shared(77), serial(77);
    std::vector<std::vector<std::uint32_t>> drawn(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { drawn[t] = draw(shared, SeedStream::controller_relocalisation, each); });
    for (std::thread& w : workers) w.join();
    std::multiset<std::uint32_t> all;
    for (const auto& d : drawn) all.insert(d.begin(), d.end());
    const auto expected = draw(serial, SeedStream::controller_relocalisation, threads * each);
    EXPECT_EQ(all, std::multiset<std::uint32_t>(expected.begin(), expected.end()));
}

}  // namespace
